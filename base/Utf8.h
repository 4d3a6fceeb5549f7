#pragma once

#include <string>

namespace base {

// Appends the UTF-8 form of one Unicode scalar value (0 to 0x10FFFF, surrogates excluded: the caller has
// checked) to out.
void AppendUtf8(std::string& out, char32_t code);

}  // namespace base
