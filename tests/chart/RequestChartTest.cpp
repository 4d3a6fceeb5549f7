#include "chart/RequestChart.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "chart/ErrorCorrectionLevels.h"
#include "tests/chart/ChartTesting.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {

using charttesting::ScopedEnv;
using charttesting::Text;
using testsupport::AlwaysReply;
using testsupport::LoopbackHttpServer;

constexpr char kService[] = "http://chart.example/chart";

class RequestChartTest : public ::testing::Test {
 protected:
  ScopedEnv noProxy_{"no_proxy", "127.0.0.1"};
  LoopbackHttpServer server_{AlwaysReply(charttesting::Reply(200, "answer"))};
};

// What the window sends on its first Generate: size 300, level row 0, the PNG row, the home page address.
TEST_F(RequestChartTest, DefaultRequestArrivesAsTheTemplateSaysWithOnlyAHostHeader) {
  base::MemoryStream stream;
  chart::RequestChart(300, 300, 0, u"https://halvane.example/vantile\r\n", stream, [] { return 0; },
                      server_.Url("/chart"));

  EXPECT_EQ(Text(stream), "answer");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/chart?chs=300x300&cht=qr&chld=L&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A");
  EXPECT_FALSE(requests[0].HasHeader("User-Agent"));
  EXPECT_FALSE(requests[0].HasHeader("Accept"));
  ASSERT_EQ(requests[0].headers.size(), 1u) << "only Host, nothing added";
  EXPECT_EQ(requests[0].headers[0].first, "Host");
  EXPECT_TRUE(requests[0].body.empty());
}

TEST_F(RequestChartTest, OnlyTheGifRowAsksForGifAndTheRowIsReadAtEveryCall) {
  int row = 0;
  const chart::SaveFormatRow currentRow = [&row] { return row; };
  const char* const expectedEnd[] = {"&chl=x", "&chl=x&chof=gif", "&chl=x", "&chl=x", "&chl=x"};
  for (row = 0; row < 5; ++row) {
    SCOPED_TRACE("save-format row " + std::to_string(row));
    base::MemoryStream stream;
    chart::RequestChart(120, 120, 1, u"x", stream, currentRow, server_.Url("/chart"));
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(row + 1));
    EXPECT_EQ(requests.back().target, std::string("/chart?chs=120x120&cht=qr&chld=M") + expectedEnd[row]);
  }
}

TEST_F(RequestChartTest, LevelOutsideTheTableThrowsAndSendsNothing) {
  for (const int level : {4, 255}) {
    SCOPED_TRACE(level);
    base::MemoryStream stream;
    EXPECT_THROW(chart::RequestChart(300, 300, static_cast<std::uint8_t>(level), u"x", stream, [] { return 0; },
                                     server_.Url("/chart")),
                 std::out_of_range);
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST(ChartRequestAddress, FollowsTheTemplates) {
  struct Case {
    const char* what;
    std::uint16_t width, height;
    std::uint8_t level;
    std::u16string text;
    bool gif;
    std::string expected;
  };
  const Case cases[] = {
      {"level L", 300, 300, 0, u"a b", false, "?chs=300x300&cht=qr&chld=L&chl=a+b"},
      {"level M", 300, 300, 1, u"a b", false, "?chs=300x300&cht=qr&chld=M&chl=a+b"},
      {"level Q with GIF: chof comes last", 300, 300, 2, u"a b", true,
       "?chs=300x300&cht=qr&chld=Q&chl=a+b&chof=gif"},
      {"level H", 300, 300, 3, u"a b", false, "?chs=300x300&cht=qr&chld=H&chl=a+b"},
      {"empty text is still sent", 300, 300, 0, u"", false, "?chs=300x300&cht=qr&chld=L&chl="},
      {"width before height, no leading zeros", 100, 500, 0, u"", false, "?chs=100x500&cht=qr&chld=L&chl="},
      {"the largest sizes", 65535, 0, 0, u"", false, "?chs=65535x0&cht=qr&chld=L&chl="},
      {"non-ASCII goes as UTF-8", 300, 300, 0, u"caf\u00E9 \U0001F600", false,
       "?chs=300x300&cht=qr&chld=L&chl=caf%C3%A9+%F0%9F%98%80"},
      {"a broken surrogate goes as a question mark", 300, 300, 0, u"a\xD800", false,
       "?chs=300x300&cht=qr&chld=L&chl=a%3F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chart::ChartRequestAddress(c.width, c.height, c.level, c.text, c.gif, kService),
              kService + c.expected);
  }
  EXPECT_THROW(chart::ChartRequestAddress(300, 300, static_cast<std::uint8_t>(chart::ErrorCorrectionLevels.size()),
                                          u"", false, kService),
               std::out_of_range);
}

TEST(ChartRequestAddress, FullEditorOfCharactersThatNeedEscapingTriplesOrMore) {
  const std::string prefix = std::string(kService) + "?chs=300x300&cht=qr&chld=L&chl=";
  const struct {
    char16_t character;
    std::size_t bytesEach;
  } cases[] = {{u'/', 3}, {u'\u00E9', 6}, {u'\u6F22', 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.character));
    const std::string address =
        chart::ChartRequestAddress(300, 300, 0, std::u16string(2000, c.character), false, kService);
    ASSERT_EQ(address.compare(0, prefix.size(), prefix), 0);
    EXPECT_EQ(address.size() - prefix.size(), 2000 * c.bytesEach);
  }
}

}  // namespace
