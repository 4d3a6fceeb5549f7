/*
 * Tests two helpers behind chart entity tags. EvaluateIfNoneMatch is fed If-None-Match field
 * values and compared against the current tag "abc" in quotes, with four outcomes: absent, match,
 * no match, or any for a star. ChartEntityTag is applied to the CacheKey of queries parsed by
 * ParseChartQuery, each differing from the first in one field. Every tag must be a quoted 32-digit
 * lowercase hex string unlike all the others.
 */
#include "service/EntityTag.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "service/ChartQuery.h"

namespace service {
namespace {

// A malformed element makes the whole field count as absent, not as a miss. This covers a star
// inside a list, an unquoted value, a lowercase "w/", a space or control byte inside quotes, and
// tags with no comma between them. Empty list elements and tabs are skipped. The comparison is
// weak and case-sensitive, and a comma inside quotes does not split a tag.
TEST(EvaluateIfNoneMatch, ReadsTagListsAndTheStar) {
  struct Row {
    const char* name;
    std::string field;
    NoneMatch expected;
  };
  const Row rows[] = {
      {"no field", "", NoneMatch::kAbsent},
      {"only spaces", " \t ", NoneMatch::kAbsent},
      {"the tag", "\"abc\"", NoneMatch::kMatch},
      {"the tag, weak", "W/\"abc\"", NoneMatch::kMatch},
      {"the tag in a list", "\"x\", W/\"y\",\"abc\"", NoneMatch::kMatch},
      {"lines joined, empty elements, tabs", ",, \"x\" ,\t\"abc\" ,", NoneMatch::kMatch},
      {"a comma inside a tag", "\"a,b\", \"abc\"", NoneMatch::kMatch},
      {"other tags", "\"x\", \"y\"", NoneMatch::kNoMatch},
      {"letter case counts", "\"ABC\"", NoneMatch::kNoMatch},
      {"a longer tag", "\"abcd\"", NoneMatch::kNoMatch},
      {"the empty tag", "\"\"", NoneMatch::kNoMatch},
      {"star", "*", NoneMatch::kAny},
      {"star with spaces", "  *\t", NoneMatch::kAny},
      {"star in a list", "*, \"abc\"", NoneMatch::kAbsent},
      {"unquoted", "abc", NoneMatch::kAbsent},
      {"unterminated", "\"abc", NoneMatch::kAbsent},
      {"no comma between tags", "\"x\" \"abc\"", NoneMatch::kAbsent},
      {"a bad element spoils the list", "\"x\", junk, \"abc\"", NoneMatch::kAbsent},
      {"lower-case weak prefix", "w/\"abc\"", NoneMatch::kAbsent},
      {"weak prefix alone", "W/", NoneMatch::kAbsent},
      {"a space inside a tag", "\"ab c\"", NoneMatch::kAbsent},
      {"a control byte inside a tag", "\"ab\x01\"", NoneMatch::kAbsent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(EvaluateIfNoneMatch(row.field, "\"abc\""), row.expected) << row.field;
  }
  // The weak prefix on the current tag's side is also ignored.
  EXPECT_EQ(EvaluateIfNoneMatch("\"abc\"", "W/\"abc\""), NoneMatch::kMatch) << "weak comparison both ways";
}

TEST(ChartEntityTag, IsAQuotedHashThatDiffersInEveryFieldOfTheQuery) {
  const char* variants[] = {
      "cht=qr&chs=300x300&chl=a",
      "cht=qr&chs=300x301&chl=a",
      "cht=qr&chs=301x300&chl=a",
      "cht=qr&chs=300x300&chl=b",
      "cht=qr&chs=300x300&chl=a+",
      "cht=qr&chs=300x300&chl=A",
      "cht=qr&chs=300x300&chl=a&chld=M",
      "cht=qr&chs=300x300&chl=a&chld=L|5",
      "cht=qr&chs=300x300&chl=a&chof=gif",
      "cht=qr&chs=300x300&chl=a&chof=svg",
      "cht=qr&chs=300x300&chl=a&choe=ISO-8859-1",
  };
  std::set<std::string> tags;
  for (const char* query : variants) {
    SCOPED_TRACE(query);
    const auto parsed = ParseChartQuery(query);
    ASSERT_TRUE(std::holds_alternative<ChartQuery>(parsed));
    const std::string tag = ChartEntityTag(std::get<ChartQuery>(parsed).CacheKey());
    // 34 is two quotes around 32 hex digits.
    ASSERT_EQ(tag.size(), 34u) << tag;
    EXPECT_EQ(tag.front(), '"');
    EXPECT_EQ(tag.back(), '"');
    // The first non-hex character after the opening quote is at 33, the closing quote, so
    // positions 1 to 32 are all lowercase hex.
    EXPECT_EQ(tag.find_first_not_of("0123456789abcdef", 1), 33u) << tag;
    // set::insert reports false in .second when the tag is already there, which would mean two
    // different charts share a tag.
    EXPECT_TRUE(tags.insert(tag).second) << "the same tag as another chart";
  }
}

}  // namespace
}  // namespace service
