/*
 * Encodes scalar values as UTF-8 and decodes one sequence at a time, rejecting any sequence that
 * is not well-formed. FindInvalidUtf8 walks text through DecodeUtf8 to locate the first bad byte.
 */
#include "base/Utf8.h"

#include <cassert>

namespace base {

void AppendUtf8(std::string& out, char32_t code) {
  assert(code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF));
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // Example: U+00E9 becomes 0xC3 0xA9, the top five bits after the 110 marker and the low six
    // after 10.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::optional<char32_t> DecodeUtf8(std::span<const std::uint8_t> text, std::size_t& at) {
  assert(at < text.size());
  const std::uint8_t lead = text[at];
  std::size_t extra = 0;
  char32_t code = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  // Leads 0xC0 and 0xC1 only start overlong forms, and 0xF5 and up only start values above
  // U+10FFFF, so both are refused here.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    code = lead & 0x07;
  } else {
    ++at;
    return std::nullopt;
  }
  // The precondition at < size keeps this from wrapping; at least extra bytes must follow the
  // lead, e.g. size 3, at 1, lead 0xE0 needs indices 2 and 3 and fails.
  if (text.size() - at <= extra) {
    ++at;
    return std::nullopt;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    const std::uint8_t next = text[at + k];
    if ((next & 0xC0) != 0x80) {
      ++at;
      return std::nullopt;
    }
    code = (code << 6) | (next & 0x3F);
  }
  // The shortest form only: each length has a smallest value it may carry.
  const char32_t minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
  // Leads 0xE0, 0xED, 0xF0 and 0xF4 pass the range test yet may still yield overlong, surrogate or
  // too-large values, caught here.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++at;
    return std::nullopt;
  }
  at += extra + 1;
  return code;
}

std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& at) {
  return DecodeUtf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), at);
}

std::size_t FindInvalidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    // start is kept because DecodeUtf8 moves at even when it fails.
    if (!DecodeUtf8(text, at)) return start;
  }
  return std::string_view::npos;
}

}  // namespace base
