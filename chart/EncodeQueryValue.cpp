#include "chart/EncodeQueryValue.h"

#include <array>

namespace chart {

namespace {

// The bytes that travel unchanged: letters, digits and ten marks. "~" is not among them, so it is escaped
// even though newer address rules would let it pass.
constexpr std::array<bool, 256> MakeKeepSet() {
  std::array<bool, 256> keep{};
  for (int c = 'A'; c <= 'Z'; ++c) keep[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) keep[c] = true;
  for (int c = '0'; c <= '9'; ++c) keep[c] = true;
  for (const char c : {'!', '$', '\'', '(', ')', '*', '-', '.', '@', '_'}) keep[static_cast<unsigned char>(c)] = true;
  return keep;
}

constexpr std::array<bool, 256> kKeep = MakeKeepSet();
constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string EncodeQueryValue(std::string_view bytes) {
  std::string encoded;
  encoded.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0) {
      break;
    }
    if (kKeep[byte]) {
      encoded += c;
    } else if (byte == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHexDigits[byte >> 4];
      encoded += kHexDigits[byte & 0x0F];
    }
  }
  return encoded;
}

}  // namespace chart
