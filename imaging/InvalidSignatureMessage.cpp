#include "imaging/InvalidSignatureMessage.h"

#include <cstddef>
#include <optional>

#include "base/Utf8.h"

namespace imaging {

namespace {

constexpr std::size_t kMaxQuotedCharacters = 200;
// How much of the body decides whether it is text.
constexpr std::size_t kTextProbeBytes = 1024;

bool IsLineBreak(std::uint8_t c) { return c == '\n' || c == '\r'; }

// True for an error line or a page, not a binary file of another kind: the body's beginning holds no NUL
// and few control characters other than tab, line breaks and form feed.
bool LooksLikeText(std::span<const std::uint8_t> body) {
  const std::size_t probe = body.size() < kTextProbeBytes ? body.size() : kTextProbeBytes;
  std::size_t controls = 0;
  for (std::size_t i = 0; i < probe; ++i) {
    const std::uint8_t c = body[i];
    if (c == 0) {
      return false;
    }
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7F) {
      ++controls;
    }
  }
  return controls * 16 <= probe;
}

// The first line of the body that holds more than white space, cleaned for a message box.
std::string FirstLine(std::span<const std::uint8_t> body) {
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = start;
    while (end < body.size() && !IsLineBreak(body[end])) {
      ++end;
    }
    while (start < end && (body[start] == ' ' || body[start] == '\t' || body[start] == '\f')) {
      ++start;
    }
    std::string line;
    std::size_t characters = 0;
    const auto bytes = body.subspan(start, end - start);
    for (std::size_t i = 0; i < bytes.size() && characters < kMaxQuotedCharacters;) {
      const std::optional<char32_t> code = base::DecodeUtf8(bytes, i);
      if (!code) {
        line += '?';
      } else if (*code < 0x20 || (*code >= 0x7F && *code <= 0x9F)) {
        continue;  // control characters go
      } else {
        base::AppendUtf8(line, *code);
      }
      ++characters;
    }
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    if (!line.empty()) {
      return line;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string InvalidSignatureMessage(const char* format, std::span<const std::uint8_t> body) {
  std::string message = std::string("Not a ") + format + " image (invalid signature).";
  if (LooksLikeText(body)) {
    const std::string line = FirstLine(body);
    if (!line.empty()) {
      message += " The service answered: " + line;
    }
  }
  return message;
}

}  // namespace imaging
