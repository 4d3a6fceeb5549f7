#pragma once

#include <string>
#include <string_view>

namespace chart {

// Converts the editor's UTF-16 text to the 8-bit text sent to the service: UTF-8 here.
//
// A UTF-16 unit that is not part of a valid surrogate pair has no UTF-8 form and becomes "?", as a character
// missing from a code page does. Every other unit, the zero unit included, is converted.
std::string ToAnsi(std::u16string_view text);

}  // namespace chart
