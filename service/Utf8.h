// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace service {

// The length (1 to 4) of the well-formed UTF-8 sequence that `bytes` starts with, or 0 if it does not start
// with one (also for empty input). When `codePoint` is given, it receives the decoded character.
std::size_t Utf8SequenceLength(std::string_view bytes, char32_t* codePoint = nullptr);

// The offset of the first byte that is not part of well-formed UTF-8, or npos if all of `bytes` is.
std::size_t FindInvalidUtf8(std::string_view bytes);

bool IsAscii(std::string_view bytes);

}  // namespace service
