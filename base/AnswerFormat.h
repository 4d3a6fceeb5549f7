#pragma once

namespace base {

// The kind of image the chart service is asked for: a PNG, or a GIF ("&chof=gif").
enum class AnswerFormat {
  Png,
  Gif,
};

}  // namespace base
