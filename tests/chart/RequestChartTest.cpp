/*
 * Checks chart::RequestChart and chart::ChartRequestAddress against their query template. The
 * template is chs as width x height, cht=qr, chld with the level letter, chl with the text as
 * encoded UTF-8, and chof=gif last for GIF only. RequestChart runs against a loopback server to
 * show the exact request line and headers. ChartRequestAddress and ChartData are checked as plain
 * functions. A level outside ErrorCorrectionLevels throws std::out_of_range before anything is
 * sent.
 */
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
using Format = base::AnswerFormat;
using Level = base::ErrorCorrectionLevel;

constexpr char kService[] = "http://chart.example/chart";

class RequestChartTest : public ::testing::Test {
 protected:
  ScopedEnv noProxy_{"no_proxy", "127.0.0.1"};
  // One server for the whole test: its Requests() grows with each call, so later checks read
  // back().
  LoopbackHttpServer server_{AlwaysReply(charttesting::Reply(200, "answer"))};
};

// What the window sends on its first Generate: size 300, level L, a PNG, the home page address.
TEST_F(RequestChartTest, DefaultRequestArrivesAsTheTemplateSaysWithOnlyAHostHeader) {
  base::MemoryStream stream;
  // The service address is the loopback server's; the text's CRLF must reach chl as %0D%0A.
  const chart::DownloadResult result = chart::RequestChart(
      300, 300, Level::L, u"https://halvane.example/vantile\r\n", stream, Format::Png,
      server_.Url("/chart"));

  EXPECT_EQ(Text(stream), "answer");
  EXPECT_TRUE(result.complete);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/chart?chs=300x300&cht=qr&chld=L&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A");
  EXPECT_FALSE(requests[0].HasHeader("User-Agent"));
  EXPECT_FALSE(requests[0].HasHeader("Accept"));
  ASSERT_EQ(requests[0].headers.size(), 1u) << "only Host, nothing added";
  EXPECT_EQ(requests[0].headers[0].first, "Host");
  // A GET with an empty body: the data travels only in the query.
  EXPECT_TRUE(requests[0].body.empty());
}

TEST_F(RequestChartTest, EachCallAsksForTheFormatItIsGiven) {
  const struct {
    Format format;
    const char* expectedEnd;
  } cases[] = {{Format::Png, "&chl=x"}, {Format::Gif, "&chl=x&chof=gif"}, {Format::Png, "&chl=x"}};
  for (const auto& c : cases) {
    base::MemoryStream stream;
    chart::RequestChart(120, 120, Level::M, u"x", stream, c.format, server_.Url("/chart"));
    const auto requests = server_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target, std::string("/chart?chs=120x120&cht=qr&chld=M") + c.expectedEnd);
  }
}

TEST_F(RequestChartTest, LevelOutsideTheTableThrowsAndSendsNothing) {
  // 4 lies just past L, M, Q and H, 255 far past them, and -1 below the first.
  for (const int level : {4, 255, -1}) {
    SCOPED_TRACE(level);
    base::MemoryStream stream;
    EXPECT_THROW(chart::RequestChart(300, 300, static_cast<Level>(level), u"x", stream, Format::Png,
                                     server_.Url("/chart")),
                 std::out_of_range);
  }
  // The server saw none of them, so each throw came before any download.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST(ChartRequestAddress, FollowsTheTemplates) {
  struct Case {
    const char* what;
    std::uint16_t width, height;
    Level level;
    std::u16string text;
    Format format;
    std::string expected;
  };
  // 65535 is the largest std::uint16_t and 0 is written as is. A lone high surrogate becomes "?",
  // which is then escaped as %3F.
  const Case cases[] = {
      {"level L", 300, 300, Level::L, u"a b", Format::Png, "?chs=300x300&cht=qr&chld=L&chl=a+b"},
      {"level M", 300, 300, Level::M, u"a b", Format::Png, "?chs=300x300&cht=qr&chld=M&chl=a+b"},
      {"level Q with GIF: chof comes last", 300, 300, Level::Q, u"a b", Format::Gif,
       "?chs=300x300&cht=qr&chld=Q&chl=a+b&chof=gif"},
      {"level H", 300, 300, Level::H, u"a b", Format::Png, "?chs=300x300&cht=qr&chld=H&chl=a+b"},
      {"empty text is still sent", 300, 300, Level::L, u"", Format::Png, "?chs=300x300&cht=qr&chld=L&chl="},
      {"width before height, no leading zeros", 100, 500, Level::L, u"", Format::Png, "?chs=100x500&cht=qr&chld=L&chl="},
      {"the largest sizes", 65535, 0, Level::L, u"", Format::Png, "?chs=65535x0&cht=qr&chld=L&chl="},
      {"non-ASCII goes as UTF-8", 300, 300, Level::L, u"caf\u00E9 \U0001F600", Format::Png,
       "?chs=300x300&cht=qr&chld=L&chl=caf%C3%A9+%F0%9F%98%80"},
      {"a broken surrogate goes as a question mark", 300, 300, Level::L, u"a\xD800", Format::Png,
       "?chs=300x300&cht=qr&chld=L&chl=a%3F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chart::ChartRequestAddress(c.width, c.height, c.level, c.text, c.format, kService),
              kService + c.expected);
  }
  // ErrorCorrectionLevels.size() is the first index past the table, whatever its length.
  EXPECT_THROW(chart::ChartRequestAddress(300, 300, static_cast<Level>(chart::ErrorCorrectionLevels.size()), u"",
                                          Format::Png, kService),
               std::out_of_range);
}

TEST(ChartRequestAddress, FullEditorOfCharactersThatNeedEscapingTriplesOrMore) {
  const std::string prefix = std::string(kService) + "?chs=300x300&cht=qr&chld=L&chl=";
  const struct {
    char16_t character;
    std::size_t bytesEach;
  } cases[] = {{u'/', 3}, {u'\u00E9', 6}, {u'\u6F22', 9}};
  // '/' is one UTF-8 byte written as %2F, 3 characters; é is 2 bytes, 6 characters; the third
  // character is 3 bytes, 9 characters.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.character));
    const std::string address =
        chart::ChartRequestAddress(300, 300, Level::L, std::u16string(2000, c.character), Format::Png, kService);
    ASSERT_EQ(address.compare(0, prefix.size(), prefix), 0);
    // For é: 2000 × 6 = 12,000 characters after the prefix.
    EXPECT_EQ(address.size() - prefix.size(), 2000 * c.bytesEach);
  }
}

// What a chart must read back as: the bytes the query carries, decoded.
TEST(ChartData, IsWhatTheQueryCarries) {
  // The zero-unit case builds its u16string with an explicit length of 5, so the zero really is
  // inside; ChartData stops there, as the address encoding does.
  const struct {
    const char* what;
    std::u16string text;
    std::string data;
  } cases[] = {
      {"plain text", u"a b\r\n", "a b\r\n"},
      {"non-ASCII as UTF-8", u"caf\u00E9 \U0001F600", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a broken surrogate as a question mark", u"a\xD800", "a?"},
      {"cut at the first zero unit, as the encoder stops there", std::u16string(u"ab\0cd", 5), "ab"},
      {"empty", u"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chart::ChartData(c.text), c.data);
  }
}

}  // namespace
