#include "imaging/InvalidSignatureMessage.h"

#include <cstddef>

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

// Decodes one UTF-8 sequence at line[i], moving i past it; returns the code point, or -1 for a byte that
// does not start a valid sequence (i then moves one byte on).
long NextCodePoint(std::span<const std::uint8_t> line, std::size_t& i) {
  const std::uint8_t lead = line[i];
  int extra = 0;
  long cp = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    cp = lead & 0x07;
  } else {
    ++i;
    return -1;
  }
  if (i + static_cast<std::size_t>(extra) >= line.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k <= extra; ++k) {
    const std::uint8_t c = line[i + static_cast<std::size_t>(k)];
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  const long minimum = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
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
      const long cp = NextCodePoint(bytes, i);
      if (cp < 0) {
        line += '?';
      } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
        continue;  // control characters go
      } else {
        base::AppendUtf8(line, static_cast<char32_t>(cp));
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
