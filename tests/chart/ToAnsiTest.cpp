/*
 * Checks chart::ToAnsi against a table of UTF-16 inputs and the exact UTF-8 bytes each must give.
 * The cases cover the edges between one-, two-, three- and four-byte encodings and each way a
 * surrogate can stand alone, which becomes a single '?'.
 */
#include "chart/ToAnsi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct Case {
  const char* what;
  std::u16string input;
  std::string expected;
};

TEST(ToAnsi, ConvertsToUtf8AndMarksBrokenSurrogates) {
  const Case cases[] = {
      {"ASCII", u"Hello\r\n", "Hello\r\n"},
      {"e acute takes two bytes", u"\u00E9", "\xC3\xA9"},
      {"last two-byte character", u"\u07FF", "\xDF\xBF"},
      {"first three-byte character", u"\u0800", "\xE0\xA0\x80"},
      {"CJK", u"\u6F22\u5B57", "\xE6\xBC\xA2\xE5\xAD\x97"},
      {"last unit of the basic plane", u"\uFFFF", "\xEF\xBF\xBF"},
      {"emoji from a surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"highest code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"lone high surrogate", u"a\xD83D" u"b", "a?b"},
      {"lone low surrogate", u"a\xDE00" u"b", "a?b"},
      {"high surrogate at the end", u"ab\xD83D", "ab?"},
      {"low before high", u"\xDE00\xD83D", "??"},
      {"two highs, then a low: only the second pair is whole", u"\xD83D\xD83D\xDE00", "?\xF0\x9F\x98\x80"},
      {"the zero unit is kept", u"a\0b"s, "a\0b"s},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) {
    // All cases share one assertion, so this names the failing case in the test output.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chart::ToAnsi(c.input), c.expected);
  }
}

}  // namespace
