// Small tests of text that the list readers, the file names and the run's sentences share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace batch {

// A control character: C0, DEL or C1. None belongs in a file name or in a sentence shown on one line.
inline bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7F && code < 0xA0); }

// ASCII letters in lower case; every other byte as it is (a UTF-8 sequence among them).
inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` ends in `end`, ASCII letters in any case.
inline bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() &&
         std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                    [](char a, char b) { return AsciiLower(a) == AsciiLower(b); });
}

}  // namespace batch
