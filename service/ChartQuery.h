// The chart query: the keys of GET /chart?QUERY (or of a form-encoded POST body), checked and decoded.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "service/Answer.h"

namespace service {

enum class Level { L, M, Q, H };
enum class TextEncoding { Utf8, Latin1, ShiftJis };
enum class ImageFormat { Png, Gif, Svg };

// "png", "gif" or "svg": the format's name as chof gives it. A string literal.
std::string_view FormatName(ImageFormat format);

struct ChartQuery {
  int width = 0, height = 0;  // pixels, each 1..1000, width * height <= 300000
  Level level = Level::L;
  int margin = 4;             // modules on every side, 0..100
  TextEncoding encoding = TextEncoding::Utf8;
  ImageFormat format = ImageFormat::Png;
  std::string data;           // chl, decoded bytes, never empty

  // Canonical text of every field: equal keys give byte-identical answers.
  std::string CacheKey() const;
};

// Parses form-encoded bytes (the query after "?" exactly as on the wire, or a POST body): '+' is a space,
// %XX a byte. Keys may come in any order, unknown keys are ignored, a key given twice is an error.
// Returns the query, or a 400 Answer whose one-line body says what is wrong and what would be accepted.
// Never throws except std::bad_alloc.
std::variant<ChartQuery, Answer> ParseChartQuery(std::string_view formEncoded);

// Client bytes made fit to quote inside a one-line message: at most `limit` bytes (then "..."), every
// control byte, DEL and every byte of invalid UTF-8 replaced by '?'.
std::string SafeEcho(std::string_view bytes, std::size_t limit = 40);

}  // namespace service
