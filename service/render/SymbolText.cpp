/*
 * Turns a chart's text into the symbol's bytes and ECI designator. MakeSymbolText passes UTF-8
 * through, or checks that the data is UTF-8 and hands it to Convert. Convert converts with one
 * Iconv and back with another, and accepts the result only when the round trip gives the input
 * again. Otherwise it reuses both converters per character to name the first failing one.
 */
#include "service/render/SymbolText.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "base/Utf8.h"

namespace service {
namespace {

// The one owner of an iconv_t. No "//TRANSLIT" or "//IGNORE": a character the target lacks must fail.
class Iconv {
 public:
  // iconv_open reports failure as (iconv_t)-1, not null; throwing here means every constructed
  // Iconv holds a usable descriptor.
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
  }
  ~Iconv() { iconv_close(cd_); }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  // Converts all of `in`, or returns nullopt when a byte sequence has no form in the target.
  std::optional<std::string> Convert(std::string_view in) {
    // All-null arguments return the descriptor to its initial shift state, so a converter reused
    // for each character starts fresh.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Starts at twice the input plus 16 bytes, e.g. 36 for 10 input bytes; each E2BIG doubles it.
    std::string out(in.size() * 2 + 16, '\0');
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    std::size_t done = 0;
    for (;;) {
      // Recomputed each pass because resize may move the buffer; `done` keeps the position as an
      // offset, not a pointer.
      char* outPtr = out.data() + done;
      std::size_t outLeft = out.size() - done;
      // With no input left, a null input pointer makes iconv write only the closing shift
      // sequence; an empty `in` takes just this call.
      const std::size_t result = iconv(cd_, inLeft ? &inPtr : nullptr, &inLeft, &outPtr, &outLeft);
      done = out.size() - outLeft;
      if (result != static_cast<std::size_t>(-1)) {
        if (inLeft == 0) break;
        continue;
      }
      if (errno != E2BIG) return std::nullopt;
      out.resize(out.size() * 2);
    }
    out.resize(done);
    return out;
  }

 private:
  iconv_t cd_;
};

struct Target {
  const char* iconvName;
  const char* displayName;
  int eci;
};

// `offset` starts a well-formed sequence of `utf8`.
std::string CharacterName(std::string_view utf8, std::size_t offset, std::size_t index) {
  // %04X pads to four digits: é prints U+00E9, while a code point above U+FFFF prints five.
  const char32_t codePoint = base::DecodeUtf8(utf8, offset).value_or(0);
  char name[16];
  std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
  return "character " + std::to_string(index) + " (" + name + ")";
}

// Converts well-formed UTF-8 `data`, checking that every character reads back as itself.
std::variant<SymbolText, Answer> Convert(const std::string& data, const Target& target) {
  Iconv forth(target.iconvName, "UTF-8");
  Iconv back("UTF-8", target.iconvName);
  std::optional<std::string> converted = forth.Convert(data);
  // An empty optional compares unequal to `data`, so a failed reverse conversion also falls to the
  // search below.
  if (converted && back.Convert(*converted) == data) return SymbolText{std::move(*converted), target.eci};

  // Find the culprit one character at a time; only failing requests pay for this.
  std::size_t index = 1;
  for (std::size_t offset = 0; offset < data.size(); ++index) {
    std::size_t next = offset;
    base::DecodeUtf8(data, next);  // well-formed: MakeSymbolText has checked
    const std::string_view character = std::string_view(data).substr(offset, next - offset);
    const std::optional<std::string> one = forth.Convert(character);
    if (!one || back.Convert(*one) != character) {
      return TextAnswer(400, "chl: " + CharacterName(data, offset, index) + " has no " + target.displayName +
                                 " form; give choe=UTF-8 to send it as it is");
    }
    offset = next;
  }
  throw std::logic_error(std::string("the text converts to ") + target.displayName +
                         " only character by character");
}

}  // namespace

std::variant<SymbolText, Answer> MakeSymbolText(const std::string& data, TextEncoding encoding) {
  if (encoding == TextEncoding::Utf8) {
    const bool ascii =
        std::all_of(data.begin(), data.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const bool designate = !ascii && base::FindInvalidUtf8(data) == std::string_view::npos;
    // E.g. "abc" gets 0, well-formed "é" gets 26, and bytes that are not UTF-8 go out unchanged
    // with 0.
    return SymbolText{data, designate ? 26 : 0};
  }
  // Any encoding other than Latin1 that gets this far is treated as Shift_JIS.
  const Target target = encoding == TextEncoding::Latin1 ? Target{"ISO-8859-1", "ISO-8859-1", 3}
                                                         : Target{"SHIFT_JIS", "Shift_JIS", 20};
  if (const std::size_t bad = base::FindInvalidUtf8(data); bad != std::string_view::npos) {
    // `bad` is a 0-based index and the message counts from 1, so a leading invalid byte is byte 1.
    return TextAnswer(400, "chl: byte " + std::to_string(bad + 1) + " is not UTF-8; with choe=" +
                               target.displayName + " the data must be UTF-8 text");
  }
  return Convert(data, target);
}

}  // namespace service
