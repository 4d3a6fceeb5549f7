// Checks that the encoded query value uses only the kept bytes, "+" and "%XX" with upper-case digits, and
// that decoding it gives back the input up to its first zero byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chart/EncodeQueryValue.h"

namespace {

bool Kept(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!$'()*-.@_").find(c) != std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is wrong too
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string encoded = chart::EncodeQueryValue(input);

  std::string decoded;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%') {
      if (i + 2 >= encoded.size()) std::abort();  // a cut-off escape
      const int high = HexValue(encoded[i + 1]);
      const int low = HexValue(encoded[i + 2]);
      if (high < 0 || low < 0) std::abort();
      const char byte = static_cast<char>(high * 16 + low);
      if (Kept(byte) || byte == ' ' || byte == '\0') std::abort();  // escaped though it had a shorter form
      decoded += byte;
      i += 2;
    } else if (Kept(c)) {
      decoded += c;
    } else {
      std::abort();
    }
  }
  if (decoded != input.substr(0, input.find('\0'))) std::abort();
  return 0;
}
