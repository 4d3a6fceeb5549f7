/*
 * Tests ParseChartQuery, which turns a raw query string into either a ChartQuery or a 400
 * plain-text Answer whose body is a single line giving the reason. The tests cover every key (cht,
 * chs, chl, chld, choe, chof), percent and plus decoding, range edges, duplicate keys and the
 * defaults for omitted keys. They also test SafeEcho, which quotes a value into that line by
 * cutting it to 40 bytes on a character boundary and removing control bytes. Last, they check that
 * ChartQuery::CacheKey tells every field apart but ignores key order, unknown keys and spelled-out
 * defaults.
 */
#include "service/ChartQuery.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace service {
namespace {

// Yields the refusal's body, or an empty string when the query parsed, so a failed assertion
// prints the parser's reason.
std::string BodyOf(const std::variant<ChartQuery, Answer>& parsed) {
  const auto* answer = std::get_if<Answer>(&parsed);
  return answer ? answer->body : std::string();
}

// One refused query: its name goes into SCOPED_TRACE, and the reason must contain the fragment
// anywhere in it.
struct BadQuery {
  const char* name;
  std::string query;
  const char* fragment;  // part of the one-line reason
};

// Every row is a complete query except for what the row's name says is wrong with it.
const BadQuery kBadQueries[] = {
    {"cht missing", "chs=300x300&chl=a", "cht: missing; give cht=qr"},
    {"cht other", "cht=bar&chs=300x300&chl=a", "cht: \"bar\" is not supported"},
    {"cht upper case", "cht=QR&chs=300x300&chl=a", "cht: \"QR\" is not supported"},
    {"chs missing", "cht=qr&chl=a", "chs: missing"},
    {"chs empty", "cht=qr&chs=&chl=a", "chs: \"\" is not <width>x<height>"},
    {"chs zero width", "cht=qr&chs=0x300&chl=a", "chs: 0x300 is too small; each side must be 1 to 1000"},
    {"chs zero height", "cht=qr&chs=300x0&chl=a", "chs: 300x0 is too small"},
    {"chs negative", "cht=qr&chs=-300x300&chl=a", "chs: \"-300x300\" is not <width>x<height>"},
    {"chs plus sign", "cht=qr&chs=%2B300x300&chl=a", "chs: \"+300x300\" is not"},
    {"chs leading space", "cht=qr&chs=+300x300&chl=a", "chs: \" 300x300\" is not"},
    {"chs trailing space", "cht=qr&chs=300x300%20&chl=a", "chs: \"300x300 \" is not"},
    {"chs three parts", "cht=qr&chs=300x300x3&chl=a", "chs: \"300x300x3\" is not"},
    {"chs no height", "cht=qr&chs=300x&chl=a", "chs: \"300x\" is not"},
    {"chs no width", "cht=qr&chs=x300&chl=a", "chs: \"x300\" is not"},
    {"chs one number", "cht=qr&chs=300&chl=a", "chs: \"300\" is not"},
    {"chs capital X", "cht=qr&chs=300X300&chl=a", "chs: \"300X300\" is not"},
    {"chs words", "cht=qr&chs=bigxsmall&chl=a", "chs: \"bigxsmall\" is not"},
    {"chs decimal point", "cht=qr&chs=300.5x300&chl=a", "chs: \"300.5x300\" is not"},
    {"chs side over 1000", "cht=qr&chs=1001x100&chl=a", "chs: 1001x100 is too large; each side must be 1 to 1000 and "
                                                        "the area at most 300000"},
    {"chs area over limit", "cht=qr&chs=548x548&chl=a", "chs: 548x548 is too large"},
    {"chs contract example", "cht=qr&chs=2000x2000&chl=a",
     "chs: 2000x2000 is too large; each side must be 1 to 1000 and the area at most 300000"},
    {"chs int overflow", "cht=qr&chs=4294967596x300&chl=a", "chs: 4294967596x300 is too large"},
    {"chs long overflow", "cht=qr&chs=300x99999999999999999999999&chl=a", "is too large"},
    {"chl missing", "cht=qr&chs=300x300", "chl: missing"},
    {"chl empty", "cht=qr&chs=300x300&chl=", "chl: empty"},
    {"chl without =", "cht=qr&chs=300x300&chl", "chl: empty"},
    {"chld empty", "cht=qr&chs=300x300&chl=a&chld=", "chld: \"\" is not a level; give L, M, Q or H"},
    {"chld unknown level", "cht=qr&chs=300x300&chl=a&chld=X", "chld: \"X\" is not a level"},
    {"chld lower case", "cht=qr&chs=300x300&chl=a&chld=l", "chld: \"l\" is not a level"},
    {"chld two letters", "cht=qr&chs=300x300&chl=a&chld=LM", "chld: \"LM\" is not a level"},
    {"chld no margin after bar", "cht=qr&chs=300x300&chl=a&chld=L%7C", "chld: \"L|\" has no plain decimal margin"},
    {"chld negative margin", "cht=qr&chs=300x300&chl=a&chld=L%7C-1", "chld: \"L|-1\" has no plain decimal margin"},
    {"chld margin over 100", "cht=qr&chs=300x300&chl=a&chld=H%7C101", "chld: margin 101 is too large; give"},
    {"chld margin overflow", "cht=qr&chs=300x300&chl=a&chld=H%7C99999999999", "chld: margin 99999999999 is too large"},
    {"chld margin with a sign", "cht=qr&chs=300x300&chl=a&chld=M%7C%2B4", "has no plain decimal margin"},
    {"chld margin then more", "cht=qr&chs=300x300&chl=a&chld=M%7C4%7C4", "has no plain decimal margin"},
    {"choe unknown", "cht=qr&chs=300x300&chl=a&choe=latin1", "choe: \"latin1\" is not supported; give UTF-8, "
                                                             "ISO-8859-1 or Shift_JIS"},
    {"choe empty", "cht=qr&chs=300x300&chl=a&choe=", "choe: \"\" is not supported"},
    {"chof unknown", "cht=qr&chs=300x300&chl=a&chof=jpg", "chof: \"jpg\" is not supported; give png, gif or svg"},
    {"chof empty", "cht=qr&chs=300x300&chl=a&chof=", "chof: \"\" is not supported"},
    {"chof upper case", "cht=qr&chs=300x300&chl=a&chof=SVG", "chof: \"SVG\" is not supported"},
    {"percent alone", "cht=qr&chs=300x300&chl=%", "query: \"%\" at byte 24 is not a valid escape"},
    {"percent one digit", "cht=qr&chs=300x300&chl=%4", "query: \"%4\" at byte 24 is not a valid escape"},
    {"percent not hex", "cht=qr&chs=300x300&chl=%GG", "query: \"%GG\" at byte 24 is not a valid escape"},
    {"percent in a key", "c%ZZt=qr&chs=300x300&chl=a", "query: \"%ZZ\" at byte 2"},
    {"percent in an unknown key's value", "cht=qr&chs=300x300&chl=a&x=%", "not a valid escape"},
    {"key twice", "cht=qr&chs=300x300&chl=a&chl=b", "chl: given twice; give each key once"},
    {"key twice, once escaped", "cht=qr&chs=300x300&chl=a&%63hl=b", "chl: given twice"},
    {"unknown key twice", "cht=qr&chs=300x300&chl=a&utm=1&utm=2", "utm: given twice"},
    {"empty query", "", "cht: missing"},
};

// Rows check values after decoding: "+" becomes a space and "%2B" a plus sign. 548x548 is 300,304
// pixels, over the 300,000 limit. 4294967596 is 2^32 + 300, so a width read into 32 bits would
// wrap to a valid 300 instead of being refused.
TEST(ParseChartQuery, RefusesEachBadQueryWithItsReason) {
  // Escape positions in the reasons count from 1: in "cht=qr&chs=300x300&chl=%" the percent sign
  // is the 24th byte, and in "c%ZZt" it is the 2nd.
  for (const BadQuery& row : kBadQueries) {
    SCOPED_TRACE(row.name);
    const auto parsed = ParseChartQuery(row.query);
    ASSERT_TRUE(std::holds_alternative<Answer>(parsed));
    const Answer& answer = std::get<Answer>(parsed);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
    EXPECT_NE(answer.body.find(row.fragment), std::string::npos) << answer.body;
    // The only line break allowed is the final byte, so a reason can never run onto a second line.
    EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1) << "one line ending in a line break";
  }
}

// This checks several things at once. Keys may come in any order. A key with no "=" and no known
// name ("junk") is ignored. The encoding name may be lower case. In the data, "+" becomes a space
// while "%2B", "%0D" and "%0A" become "+", CR and LF.
TEST(ParseChartQuery, ReadsEveryKeyInAnyOrder) {
  const auto parsed = ParseChartQuery("chof=gif&choe=shift_jis&chl=A+b%2Bc%0D%0A&chld=H%7C0&junk&chs=1000x300&cht=qr");
  ASSERT_TRUE(std::holds_alternative<ChartQuery>(parsed)) << BodyOf(parsed);
  const ChartQuery& q = std::get<ChartQuery>(parsed);
  EXPECT_EQ(q.width, 1000);
  EXPECT_EQ(q.height, 300);
  EXPECT_EQ(q.level, Level::H);
  EXPECT_EQ(q.margin, 0);
  EXPECT_EQ(q.encoding, TextEncoding::ShiftJis);
  EXPECT_EQ(q.format, ImageFormat::Gif);
  EXPECT_EQ(q.data, "A b+c\r\n");
}

// With no chof at all, the format falls back to PNG, the same as chof=png.
TEST(ParseChartQuery, ReadsEveryFormat) {
  const std::pair<const char*, ImageFormat> rows[] = {
      {"", ImageFormat::Png}, {"&chof=png", ImageFormat::Png}, {"&chof=gif", ImageFormat::Gif},
      {"&chof=svg", ImageFormat::Svg}};
  for (const auto& [suffix, format] : rows) {
    SCOPED_TRACE(suffix);
    const auto parsed = ParseChartQuery(std::string("cht=qr&chs=300x300&chl=a") + suffix);
    ASSERT_TRUE(std::holds_alternative<ChartQuery>(parsed)) << BodyOf(parsed);
    EXPECT_EQ(std::get<ChartQuery>(parsed).format, format);
  }
}

// A level without a bar keeps the default margin of 4. With choe and chof omitted, the encoding is
// UTF-8 and the format PNG. Decoded data may hold any byte, NUL and 0xFF included, and is kept as
// it is.
TEST(ParseChartQuery, AppliesDefaultsForTheWindowsQuery) {
  const auto parsed = ParseChartQuery("chs=300x300&cht=qr&chld=Q&chl=%00%FF");
  ASSERT_TRUE(std::holds_alternative<ChartQuery>(parsed)) << BodyOf(parsed);
  const ChartQuery& q = std::get<ChartQuery>(parsed);
  EXPECT_EQ(q.level, Level::Q);
  EXPECT_EQ(q.margin, 4);
  EXPECT_EQ(q.encoding, TextEncoding::Utf8);
  EXPECT_EQ(q.format, ImageFormat::Png);
  EXPECT_EQ(q.data, std::string("\0\xFF", 2));
}

// Every accepted value lies at a bound: sides of 1 and 1000, the area just under 300,000, and
// margins of 100 and 0. Leading zeros are read as decimal, so "0300" gives 300 and "000" gives 0.
TEST(ParseChartQuery, AcceptsTheEdgesOfEveryRange) {
  struct Row {
    const char* query;
    int width, height, margin;
  };
  const Row rows[] = {
      {"chs=1x1", 1, 1, 4},
      {"chs=1000x300", 1000, 300, 4},
      {"chs=300x1000", 300, 1000, 4},
      {"chs=547x548", 547, 548, 4},  // 299,756 pixels
      {"chs=0300x0300", 300, 300, 4},
      {"chs=100x100&chld=L%7C100", 100, 100, 100},
      {"chs=100x100&chld=M|000", 100, 100, 0},  // an unescaped bar is just as good
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    const auto parsed = ParseChartQuery(std::string("cht=qr&chl=a&") + row.query);
    ASSERT_TRUE(std::holds_alternative<ChartQuery>(parsed)) << BodyOf(parsed);
    const ChartQuery& q = std::get<ChartQuery>(parsed);
    EXPECT_EQ(q.width, row.width);
    EXPECT_EQ(q.height, row.height);
    EXPECT_EQ(q.margin, row.margin);
  }
}

// Unlike cht and chof, whose upper-case spellings the bad rows show refused, encoding names are
// matched in any letter case.
TEST(ParseChartQuery, ReadsEncodingNamesInAnyLetterCase) {
  const std::pair<const char*, TextEncoding> rows[] = {
      {"UTF-8", TextEncoding::Utf8},          {"utf-8", TextEncoding::Utf8},
      {"iso-8859-1", TextEncoding::Latin1},   {"ISO-8859-1", TextEncoding::Latin1},
      {"SHIFT_JIS", TextEncoding::ShiftJis},  {"Shift_JIS", TextEncoding::ShiftJis},
  };
  for (const auto& [name, encoding] : rows) {
    SCOPED_TRACE(name);
    const auto parsed = ParseChartQuery(std::string("cht=qr&chs=9x9&chl=a&choe=") + name);
    ASSERT_TRUE(std::holds_alternative<ChartQuery>(parsed)) << BodyOf(parsed);
    EXPECT_EQ(std::get<ChartQuery>(parsed).encoding, encoding);
  }
}

// The decoded chof value holds CR, LF, NUL, ESC, 0xFF and a lone 0xC3 lead byte. The reason
// quoting it must contain none of these, yet must keep the printable run, with "+" decoded to a
// space.
TEST(ParseChartQuery, KeepsHostileBytesOutOfTheMessageLine) {
  // A line break, a NUL, an escape sequence and invalid UTF-8 in a value the message quotes.
  const auto parsed = ParseChartQuery("cht=qr&chs=300x300&chl=a&chof=%0D%0AX-Evil:+1%00%1B[31m%FF%C3");
  const std::string body = BodyOf(parsed);
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.find('\n'), body.size() - 1);
  EXPECT_EQ(body.find('\r'), std::string::npos);
  EXPECT_EQ(body.find('\x1B'), std::string::npos);
  EXPECT_EQ(body.find('\0'), std::string::npos);
  EXPECT_EQ(body.find('\xFF'), std::string::npos);
  EXPECT_NE(body.find("X-Evil: 1"), std::string::npos) << "printable bytes stay readable";
}

// The limit is 40 bytes of the value, followed by "..." whenever anything was cut.
TEST(SafeEcho, CutsLongValuesOnACharacterBoundary) {
  const std::string longValue(100, 'a');
  EXPECT_EQ(SafeEcho(longValue), std::string(40, 'a') + "...");
  // 13 three-byte characters take 39 bytes; the 14th would cross the limit and is not split.
  std::string cjk;
  for (int i = 0; i < 20; ++i) cjk += "\xE6\x9D\xB1";
  const std::string echoed = SafeEcho(cjk);
  EXPECT_EQ(echoed, cjk.substr(0, 39) + "...");
  // The two-byte sequence C2 85 (U+0085) becomes one "?", while the two-byte é is copied through
  // as it is.
  EXPECT_EQ(SafeEcho("\xC2\x85 \xC3\xA9"), "? \xC3\xA9") << "C1 controls go, other characters stay";
}

// Each variant differs from the first in one field only. A repeated key would fail the set
// insertion and name the query that collided.
TEST(ChartQueryCacheKey, DiffersInEveryFieldAndNotInKeyOrder) {
  const char* variants[] = {
      "cht=qr&chs=300x300&chl=a",
      "cht=qr&chs=300x301&chl=a",
      "cht=qr&chs=301x300&chl=a",
      "cht=qr&chs=30x300&chl=a",
      "cht=qr&chs=300x300&chl=b",
      "cht=qr&chs=300x300&chl=a&chld=M",
      "cht=qr&chs=300x300&chl=a&chld=L|5",
      "cht=qr&chs=300x300&chl=a&chof=gif",
      "cht=qr&chs=300x300&chl=a&chof=svg",
      "cht=qr&chs=300x300&chl=a&choe=Shift_JIS",
      "cht=qr&chs=300x300&chl=a&choe=ISO-8859-1",
      "cht=qr&chs=3x3&chl=00x300|L|4|UTF-8|png|a",  // data that spells out another query's key
  };
  std::set<std::string> keys;
  for (const char* query : variants) {
    const auto parsed = ParseChartQuery(query);
    ASSERT_TRUE(std::holds_alternative<ChartQuery>(parsed)) << query;
    EXPECT_TRUE(keys.insert(std::get<ChartQuery>(parsed).CacheKey()).second) << query;
  }
  // chld=L and chld=L|4 mean the same margin, and key order and the unknown key x change nothing,
  // so both queries must share one key.
  const auto a = ParseChartQuery("cht=qr&chs=300x300&chl=a&chld=L");
  const auto b = ParseChartQuery("chl=a&chld=L%7C4&chs=300x300&cht=qr&x=y");
  EXPECT_EQ(std::get<ChartQuery>(a).CacheKey(), std::get<ChartQuery>(b).CacheKey());
}

}  // namespace
}  // namespace service
