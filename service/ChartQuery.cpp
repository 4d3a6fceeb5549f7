/*
 * Turns form-encoded bytes into a ChartQuery or a 400 answer. ParseChartQuery splits on '&' and
 * decodes each key and value with FormDecode. It stores the six known keys by slot and remembers
 * other keys only to catch repeats. It then checks the values in the fixed order cht, chs, chl,
 * chld, choe, chof, where each parser fills the query or returns the first error. SafeEcho makes
 * client bytes quotable in those messages.
 */
#include "service/ChartQuery.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <set>

#include "base/Utf8.h"

namespace service {
namespace {

// These limits match the size rule's message: 1000x300 (area 300000) passes, while 1000x301 is
// refused for its area.
constexpr int kMaxSide = 1000;
constexpr long kMaxArea = 300000;
constexpr int kMaxMargin = 100;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one form-encoded key or value. `offset` is where `encoded` starts in the whole query, for the
// message. Returns nullopt and sets `error` on a '%' not followed by two hexadecimal digits.
std::optional<std::string> FormDecode(std::string_view encoded, std::size_t offset, std::string& error) {
  std::string out;
  out.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      // Each digit is read only if it exists, so a '%' at the end, or one byte before it, yields
      // -1 and the error below.
      const int hi = i + 1 < encoded.size() ? HexValue(encoded[i + 1]) : -1;
      const int lo = i + 2 < encoded.size() ? HexValue(encoded[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        // The escape is quoted as up to three bytes, and its position is counted from 1 in the
        // whole query. For "a=%zz", the '%' at index 2 is reported as byte 3.
        error = "query: \"" + SafeEcho(encoded.substr(i, 3)) + "\" at byte " + std::to_string(offset + i + 1) +
                " is not a valid escape; write a byte as % and two hexadecimal digits, and % itself as %25";
        return std::nullopt;
      }
      // "%41" gives 'A' and "%2B" gives a literal '+', unlike a bare '+', which becomes a space.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

// A plain decimal number: digits only, no sign, space or point; leading zeros do no harm. A number of more
// than six significant digits is out of every range here, and is reported as too large instead of
// overflowing.
enum class NumberParse { Ok, NotANumber, TooLarge };
NumberParse ParseDecimal(std::string_view digits, int& value) {
  if (digits.empty()) return NumberParse::NotANumber;
  for (const char c : digits) {
    if (c < '0' || c > '9') return NumberParse::NotANumber;
  }
  // Leading zeros are skipped before counting, so "0000300" has three significant digits and
  // parses as 300. An all-zero string leaves first at its size and the value at 0.
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  if (digits.size() - first > 6) return NumberParse::TooLarge;
  value = 0;
  std::from_chars(digits.data() + first, digits.data() + digits.size(), value);
  return NumberParse::Ok;
}

Answer Bad(std::string line) { return TextAnswer(400, std::move(line)); }

std::string Quoted(std::string_view value) {
  std::string quoted(1, '"');
  quoted += SafeEcho(value);
  quoted += '"';
  return quoted;
}

std::optional<Answer> ParseSize(std::string_view value, ChartQuery& query) {
  const std::string sizeRule = "each side must be 1 to 1000 and the area at most 300000";
  // Splits at the first 'x' only: "3x3x3" makes the height "3x3", which is not a number, and "300"
  // with no 'x' fails both parts.
  const std::size_t x = value.find('x');
  const bool twoParts = x != std::string_view::npos;
  int width = 0, height = 0;
  const NumberParse w = twoParts ? ParseDecimal(value.substr(0, x), width) : NumberParse::NotANumber;
  const NumberParse h = twoParts ? ParseDecimal(value.substr(x + 1), height) : NumberParse::NotANumber;
  if (w == NumberParse::NotANumber || h == NumberParse::NotANumber) {
    return Bad("chs: " + Quoted(value) + " is not <width>x<height>; give two plain decimal numbers such as 300x300 (" +
               sizeRule + ")");
  }
  // Zero is called too small only when both sides parsed; if the other side is too large, that is
  // reported below instead.
  if (w == NumberParse::Ok && h == NumberParse::Ok && (width < 1 || height < 1)) {
    return Bad("chs: " + SafeEcho(value) + " is too small; " + sizeRule);
  }
  if (w == NumberParse::TooLarge || h == NumberParse::TooLarge || width > kMaxSide || height > kMaxSide ||
      static_cast<long>(width) * height > kMaxArea) {
    return Bad("chs: " + SafeEcho(value) + " is too large; " + sizeRule);
  }
  query.width = width;
  query.height = height;
  return std::nullopt;
}

std::optional<Answer> ParseLevelAndMargin(std::string_view value, ChartQuery& query) {
  const std::string rule = "give L, M, Q or H, optionally followed by | and a margin of 0 to 100 modules (L|4)";
  constexpr std::array<std::pair<char, Level>, 4> kLevels{
      {{'L', Level::L}, {'M', Level::M}, {'Q', Level::Q}, {'H', Level::H}}};
  // The level is the first byte, matched case-sensitively against the four letters; an empty value
  // matches none.
  const auto level = value.size() >= 1 ? std::find_if(kLevels.begin(), kLevels.end(),
                                                      [&](const auto& row) { return row.first == value[0]; })
                                       : kLevels.end();
  // Anything after the level must start with '|', so "L4" is refused as not a level. "L|" reaches
  // the margin check with an empty margin and is refused there.
  if (level == kLevels.end() || (value.size() > 1 && value[1] != '|')) {
    return Bad("chld: " + Quoted(value) + " is not a level; " + rule);
  }
  query.level = level->second;
  if (value.size() == 1) return std::nullopt;
  int margin = 0;
  const NumberParse m = ParseDecimal(value.substr(2), margin);
  if (m == NumberParse::NotANumber) {
    return Bad("chld: " + Quoted(value) + " has no plain decimal margin after |; " + rule);
  }
  if (m == NumberParse::TooLarge || margin > kMaxMargin) {
    return Bad("chld: margin " + SafeEcho(value.substr(2)) + " is too large; " + rule);
  }
  query.margin = margin;
  return std::nullopt;
}

// Folds only ASCII letters, so "utf-8" and "shift_jis" match, while bytes above 0x7F compare
// exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<Answer> ParseEncoding(std::string_view value, ChartQuery& query) {
  constexpr std::array<std::pair<std::string_view, TextEncoding>, 3> kEncodings{
      {{"UTF-8", TextEncoding::Utf8}, {"ISO-8859-1", TextEncoding::Latin1}, {"Shift_JIS", TextEncoding::ShiftJis}}};
  for (const auto& [name, encoding] : kEncodings) {
    if (EqualsIgnoringCase(value, name)) {
      query.encoding = encoding;
      return std::nullopt;
    }
  }
  return Bad("choe: " + Quoted(value) + " is not supported; give UTF-8, ISO-8859-1 or Shift_JIS");
}

constexpr std::array<ImageFormat, 3> kFormats{ImageFormat::Png, ImageFormat::Gif, ImageFormat::Svg};

// Unlike choe, the format name must match exactly in lower case, so "PNG" is refused.
std::optional<Answer> ParseFormat(std::string_view value, ChartQuery& query) {
  for (const ImageFormat format : kFormats) {
    if (value == FormatName(format)) {
      query.format = format;
      return std::nullopt;
    }
  }
  return Bad("chof: " + Quoted(value) + " is not supported; give png, gif or svg");
}

// The keys this service reads, in the order their values are checked.
enum Key { kCht, kChs, kChl, kChld, kChoe, kChof, kKeyCount };
constexpr std::array<std::string_view, kKeyCount> kKeyNames{"cht", "chs", "chl", "chld", "choe", "chof"};

}  // namespace

std::string_view FormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "png";
    case ImageFormat::Gif:
      return "gif";
    case ImageFormat::Svg:
      return "svg";
  }
  return "png";  // not reached: every format is named above
}

// Every field but the data has a fixed form and ends in '|', so the data (last) cannot fake another key.
std::string ChartQuery::CacheKey() const {
  // The tables are indexed by the enumerators' values, so their order must follow Level and
  // TextEncoding as declared.
  constexpr const char* kLevelNames[] = {"L", "M", "Q", "H"};
  constexpr const char* kEncodingNames[] = {"UTF-8", "ISO-8859-1", "Shift_JIS"};
  std::string key;
  key.reserve(data.size() + 40);
  // A 300x300 query at level M, margin 4, UTF-8, PNG, carrying Hi gives
  // "300x300|M|4|UTF-8|png|Hi".
  key += std::to_string(width);
  key += 'x';
  key += std::to_string(height);
  key += '|';
  key += kLevelNames[static_cast<int>(level)];
  key += '|';
  key += std::to_string(margin);
  key += '|';
  key += kEncodingNames[static_cast<int>(encoding)];
  key += '|';
  key += FormatName(format);
  key += '|';
  key += data;
  return key;
}

std::variant<ChartQuery, Answer> ParseChartQuery(std::string_view formEncoded) {
  std::array<std::optional<std::string>, kKeyCount> values;
  std::set<std::string, std::less<>> otherKeys;
  std::string error;
  std::size_t start = 0;
  // Runs while start is at most the size, so an empty query, or one ending in '&', yields one more
  // empty pair, which is skipped.
  while (start <= formEncoded.size()) {
    const std::size_t end = std::min(formEncoded.find('&', start), formEncoded.size());
    const std::string_view pair = formEncoded.substr(start, end - start);
    const std::size_t pairStart = start;
    start = end + 1;
    if (pair.empty()) continue;
    // A pair without '=' is a key with an empty value, so "chl" alone gets the empty-data error,
    // not the missing one.
    const std::size_t eq = std::min(pair.find('='), pair.size());
    const std::optional<std::string> key = FormDecode(pair.substr(0, eq), pairStart, error);
    if (!key) return Bad(error);
    const std::string_view rawValue = eq < pair.size() ? pair.substr(eq + 1) : std::string_view();
    std::optional<std::string> value = FormDecode(rawValue, pairStart + eq + 1, error);
    if (!value) return Bad(error);
    const auto known = std::find(kKeyNames.begin(), kKeyNames.end(), *key);
    bool repeated = false;
    if (known != kKeyNames.end()) {
      auto& slot = values[static_cast<std::size_t>(known - kKeyNames.begin())];
      repeated = slot.has_value();
      slot = std::move(value);
    } else {
      // Unknown keys are otherwise ignored, but they are remembered so that a repeated one is
      // refused too.
      repeated = !otherKeys.insert(*key).second;
    }
    if (repeated) return Bad(SafeEcho(*key) + ": given twice; give each key once");
  }

  // Values are checked in the Key order and only the first problem is reported: a query missing
  // both cht and chs is told only that cht is missing.
  ChartQuery query;
  if (!values[kCht]) return Bad("cht: missing; give cht=qr");
  if (*values[kCht] != "qr") return Bad("cht: " + Quoted(*values[kCht]) + " is not supported; give cht=qr");
  if (!values[kChs]) return Bad("chs: missing; give <width>x<height> such as 300x300, each side 1 to 1000");
  if (auto bad = ParseSize(*values[kChs], query)) return std::move(*bad);
  if (!values[kChl]) return Bad("chl: missing; give the data the symbol is to carry");
  if (values[kChl]->empty()) return Bad("chl: empty; give at least one byte of data");
  query.data = std::move(*values[kChl]);
  if (values[kChld]) {
    if (auto bad = ParseLevelAndMargin(*values[kChld], query)) return std::move(*bad);
  }
  if (values[kChoe]) {
    if (auto bad = ParseEncoding(*values[kChoe], query)) return std::move(*bad);
  }
  if (values[kChof]) {
    if (auto bad = ParseFormat(*values[kChof], query)) return std::move(*bad);
  }
  return query;
}

// Walks the bytes one sequence at a time as base::DecodeUtf8 accepts them. Valid printable
// sequences are copied unchanged, and each invalid byte, control byte or C1 control becomes one
// '?'.
std::string SafeEcho(std::string_view bytes, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t next = i;
    const std::size_t length = base::DecodeUtf8(bytes, next) ? next - i : 0;
    // Stops before a step that would pass the limit and appends "...", so the result can be up to
    // limit plus three bytes, and a sequence is never split.
    if (out.size() + std::max<std::size_t>(length, 1) > limit) {
      out += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (length == 0 || byte < 0x20 || byte == 0x7F) {
      out += '?';
      ++i;
    } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
      out += '?';  // C1 control characters
      i += 2;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace service
