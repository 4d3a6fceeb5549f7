#pragma once

namespace base {

// The error-correction level a chart is asked for, from the least to the most recovery. The values follow
// the error-correction box's rows; chart::ErrorCorrectionLevels holds the letter each one is sent as.
enum class ErrorCorrectionLevel {
  L,  // recovers up to 7% data loss (the default)
  M,  // up to 15%
  Q,  // up to 25%
  H,  // up to 30%
};

}  // namespace base
