/*
 * Converts UTF-16 units one at a time to UTF-8, joining each high surrogate directly followed by a
 * low one into a single code point and turning every other surrogate into "?".
 */
#include "chart/ToAnsi.h"

#include "base/Utf8.h"

namespace chart {

namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string ToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 3);  // a unit never takes more than 3 bytes; a pair of 2 units takes 4
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      base::AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      // Skips the low unit already used.
      ++i;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      out += '?';
    } else {
      base::AppendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace chart
