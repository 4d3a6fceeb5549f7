#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace base {

// Appends the UTF-8 form of one Unicode scalar value (0 to 0x10FFFF, surrogates excluded: the caller has
// checked) to out.
void AppendUtf8(std::string& out, char32_t code);

// Decodes the UTF-8 sequence that starts at text[at] (at < text.size()) and moves at past it. Returns the
// Unicode scalar value, or nothing when text[at] does not start a well-formed sequence (RFC 3629): a
// continuation byte (0x80 to 0xBF) where a sequence should start, a byte that starts none (0xC0, 0xC1, 0xF5
// to 0xFF), a sequence cut short by the end of text or by a byte that is not a continuation, an overlong
// form, a surrogate (U+D800 to U+DFFF) or a value above U+10FFFF. at then moves one byte on, so that every
// well-formed sequence after a bad byte is still found.
std::optional<char32_t> DecodeUtf8(std::span<const std::uint8_t> text, std::size_t& at);

// The same for text held as chars (the service's query bytes).
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& at);

// The offset of the first byte of text where DecodeUtf8 finds no well-formed sequence, or npos when all of
// text is well-formed UTF-8 (also when it is empty).
std::size_t FindInvalidUtf8(std::string_view text);

}  // namespace base
