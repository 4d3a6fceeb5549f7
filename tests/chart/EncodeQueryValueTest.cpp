/*
 * Tables the query-value encoding byte by byte. A space becomes a plus; letters, digits and ten
 * marks pass unchanged; every other byte, tilde and plus included, becomes % with two upper-case
 * hex digits; the input ends at its first zero byte.
 */
#include "chart/EncodeQueryValue.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct Case {
  const char* what;
  std::string input;
  std::string expected;
};

TEST(EncodeQueryValue, EncodesEveryKindOfByte) {
  // The zero-byte cases use the s suffix so that the zero and what follows are really inside the
  // std::string; without it the string would already stop at the zero.
  const Case cases[] = {
      {"space becomes plus", "Hello World", "Hello+World"},
      {"path marks", "a/b:c", "a%2Fb%3Ac"},
      {"query marks", "x=1&y=2", "x%3D1%26y%3D2"},
      {"percent and question mark", "50% off?", "50%25+off%3F"},
      {"tilde is escaped", "~", "%7E"},
      {"plus is escaped", "+", "%2B"},
      {"the ten kept marks", "!$'()*-.@_", "!$'()*-.@_"},
      {"letters and digits", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
      {"every other printable mark", "\"#%&,/:;<=>?[\\]^`{|}",
       "%22%23%25%26%2C%2F%3A%3B%3C%3D%3E%3F%5B%5C%5D%5E%60%7B%7C%7D"},
      {"line break", "one\r\ntwo\r\n", "one%0D%0Atwo%0D%0A"},
      {"control bytes", "\x01\t\x1F", "%01%09%1F"},
      {"delete and high bytes, upper-case hex", "\x7F\x80\xE9\xFF", "%7F%80%E9%FF"},
      {"UTF-8 of e acute", "\xC3\xA9", "%C3%A9"},
      {"a zero byte ends the walk", "ab\0c d"s, "ab"},
      {"a leading zero byte gives nothing", "\0abc"s, ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs through EncodeQueryValue on its own; SCOPED_TRACE names the case that fails.
    EXPECT_EQ(chart::EncodeQueryValue(c.input), c.expected);
  }
}

}  // namespace
