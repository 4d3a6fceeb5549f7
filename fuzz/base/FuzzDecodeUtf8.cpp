// Decodes the bytes step by step and checks each step against the definition: a well-formed sequence is
// the shortest UTF-8 form of a scalar value, which AppendUtf8 writes. A step must find one exactly where the
// bytes hold one, and otherwise move a single byte on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/Utf8.h"

namespace {

// The scalar value whose UTF-8 form the bytes are, found without DecodeUtf8: the value the bits of a
// length-byte sequence give, if AppendUtf8 writes exactly these bytes for it.
std::optional<char32_t> ScalarOf(std::span<const std::uint8_t> bytes) {
  constexpr unsigned kLeadBits[] = {0, 7, 5, 4, 3};
  const std::size_t length = bytes.size();
  char32_t code = bytes[0] & ((1u << kLeadBits[length]) - 1);
  for (std::size_t k = 1; k < length; ++k) {
    code = (code << 6) | (bytes[k] & 0x3F);
  }
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  std::string encoded;
  base::AppendUtf8(encoded, code);
  const auto same = [](std::uint8_t b, char e) { return b == static_cast<std::uint8_t>(e); };
  if (encoded.size() != length || !std::equal(bytes.begin(), bytes.end(), encoded.begin(), same)) {
    return std::nullopt;
  }
  return code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> text(data, size);
  std::size_t firstBad = std::string_view::npos;
  for (std::size_t at = 0; at < size;) {
    std::optional<char32_t> expected;
    std::size_t expectedLength = 1;
    for (std::size_t length = 1; length <= 4 && at + length <= size && !expected; ++length) {
      expected = ScalarOf(text.subspan(at, length));
      expectedLength = length;
    }
    if (!expected) {
      expectedLength = 1;
      firstBad = std::min(firstBad, at);
    }
    const std::size_t before = at;
    if (base::DecodeUtf8(text, at) != expected || at - before != expectedLength) {
      std::abort();
    }
  }
  // The service's check of a whole text stops where the first step failed.
  if (base::FindInvalidUtf8(std::string_view(reinterpret_cast<const char*>(data), size)) != firstBad) std::abort();
  return 0;
}
