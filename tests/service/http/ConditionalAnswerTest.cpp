// vantile-chartd's entity tags over HTTP: the same on every instance, revalidated with 304.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/service/http/ChartdProcess.h"
#include "tests/service/http/HttpClient.h"

namespace servicetest {
namespace {

using namespace std::chrono_literals;

// FormEncode percent-escapes the comma and the non-ASCII bytes and turns the space into '+', so
// the query stays plain ASCII; the three tests share this chart.
const std::string kChart = "/chart?chs=240x200&cht=qr&chld=M|2&chl=" + FormEncode("revalidated, Grüße");

// Failures are recorded with EXPECT rather than ASSERT, so the calling test goes on; a reply
// without an ETag yields an empty string, because Header returns one for an absent field.
std::string TagOf(HttpClient& client, const std::string& url) {
  const HttpReply reply = client.Get(url);
  EXPECT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.status, 200) << url << " " << reply.body;
  return reply.Header("etag");
}

// Two services, one with the answer cache and one without, give every chart the same tag; another
// spelling of the same query gives it too, and every field that changes the image changes it.
TEST(ChartdEntityTag, TwoInstancesAgreeAndOnlyTheChartDecides) {
  ChartdProcess first;
  // With no cache and one thread, this instance's tag cannot come from a cached answer, so
  // agreement shows the tag is derived from the chart itself.
  ChartdProcess second({"--cache-bytes", "0", "--threads", "1"});
  ASSERT_TRUE(first.Started() && second.Started()) << first.StandardError() << second.StandardError();
  // Each entry after kChart changes exactly one field that alters the image: format gif, format
  // svg, level H, margin 3, width 241.
  const std::vector<std::string> charts = {
      kChart,
      "/chart?chs=240x200&cht=qr&chld=M|2&chl=" + FormEncode("revalidated, Grüße") + "&chof=gif",
      "/chart?chs=240x200&cht=qr&chld=M|2&chl=" + FormEncode("revalidated, Grüße") + "&chof=svg",
      "/chart?chs=240x200&cht=qr&chld=H|2&chl=" + FormEncode("revalidated, Grüße"),
      "/chart?chs=240x200&cht=qr&chld=M|3&chl=" + FormEncode("revalidated, Grüße"),
      "/chart?chs=241x200&cht=qr&chld=M|2&chl=" + FormEncode("revalidated, Grüße"),
  };
  HttpClient a, b;
  std::vector<std::string> tags;
  for (const std::string& chart : charts) {
    SCOPED_TRACE(chart);
    // The first instance is asked first, and its tag becomes the reference for this chart.
    tags.push_back(TagOf(a, first.Url(chart)));
    // The same length is expected for every chart, whatever its format.
    EXPECT_EQ(tags.back().size(), 34u) << tags.back();
    EXPECT_EQ(TagOf(b, second.Url(chart)), tags.back()) << "the other instance";
    // A repeat on the first instance, which has a cache, must give the same tag it gave when the
    // chart was drawn.
    EXPECT_EQ(TagOf(a, first.Url(chart)), tags.back()) << "again, from the cache";
    // Compares the new tag with every earlier one, so over six charts all 15 pairs are checked for
    // being distinct.
    for (std::size_t i = 0; i + 1 < tags.size(); ++i) EXPECT_NE(tags[i], tags.back()) << charts[i];
  }
  // The same fields in another order, the pipe written as %7C and an unknown key added; it must
  // still get kChart's tag, so neither order, escaping nor unknown keys enter the tag.
  const std::string reordered =
      "/chart?chl=" + FormEncode("revalidated, Grüße") + "&chld=M%7C2&junk=1&cht=qr&chs=240x200";
  EXPECT_EQ(TagOf(b, second.Url(reordered)), tags.front());
}

TEST(ChartdEntityTag, IfNoneMatchGets304FromTheCacheAndWithout) {
  // Run once with a 33554432-byte (32 MiB) cache and once with none, so a 304 must not depend on a
  // cached answer.
  for (const char* cache : {"33554432", "0"}) {
    SCOPED_TRACE(std::string("--cache-bytes ") + cache);
    ChartdProcess server({"--cache-bytes", cache});
    ASSERT_TRUE(server.Started()) << server.StandardError();
    HttpClient client;
    const std::string url = server.Url(kChart);
    const std::string tag = TagOf(client, url);
    ASSERT_FALSE(tag.empty());
    struct Row {
      const char* name;
      const char* method;
      std::string ifNoneMatch;
      long status;
    };
    // A matching tag, a list holding it, or "*" gives 304 for both GET and HEAD; a tag that
    // matches nothing gives the full 200.
    const Row rows[] = {
        {"the tag", "GET", tag, 304},
        {"in a list", "GET", "\"stale\", " + tag, 304},
        {"star", "GET", "*", 304},
        {"HEAD", "HEAD", tag, 304},
        {"a stale tag", "GET", "\"00000000000000000000000000000000\"", 200},
        {"HEAD, a stale tag", "HEAD", "\"stale\"", 200},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      const HttpReply reply = client.Request(row.method, url, {"If-None-Match: " + row.ifNoneMatch});
      ASSERT_TRUE(reply.ok) << reply.error;
      EXPECT_EQ(reply.status, row.status) << reply.body;
      // Every answer, 304 or 200, carries the same tag and caching header, so a client can keep
      // revalidating.
      EXPECT_EQ(reply.Header("etag"), tag);
      EXPECT_EQ(reply.Header("cache-control"), "public, max-age=86400");
      if (row.status == 304) {
        EXPECT_TRUE(reply.body.empty());
        EXPECT_EQ(reply.Header("content-type"), "");
      }
    }
    // Errors carry no tag, even when asked with one.
    for (const std::string& target : {"/chart?chs=20x20&cht=qr&chl=" + std::string(60, 'a'), std::string("/nowhere"),
                                     std::string("/chart?cht=qr&chs=300x300")}) {
      // "*" would match any tag, yet an error must still carry no tag and no 304.
      const HttpReply error = client.Request("GET", server.Url(target), {"If-None-Match: *"});
      EXPECT_GE(error.status, 400) << target;
      EXPECT_EQ(error.Header("etag"), "") << target;
    }
  }
}

// A 304 has no body on the wire: the next answer on the connection follows its blank line.
TEST(ChartdEntityTag, A304LeavesTheConnectionReadyForTheNextAnswer) {
  ChartdProcess server;
  ASSERT_TRUE(server.Started()) << server.StandardError();
  HttpClient client;
  const std::string tag = TagOf(client, server.Url(kChart));
  RawConnection raw(server.Port());
  // Both requests go in one send; the second asks to close, so ReceiveAll ends when the service
  // closes instead of waiting out its limit.
  ASSERT_TRUE(raw.Send("GET " + kChart + " HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + tag + "\r\n\r\n" +
                       "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  // SplitAnswers takes a 304 as bodiless, so it looks for the second answer right after the 304's
  // blank line; any body bytes sent with the 304 would sit there, and the count would drop to one.
  const std::vector<RawAnswer> answers = SplitAnswers(raw.ReceiveAll(5s));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].status, 304);
  // Searched with the CRLF in front and the wire spelling "ETag", so only a header line of the 304
  // can match.
  EXPECT_NE(answers[0].head.find("\r\nETag: " + tag), std::string::npos) << answers[0].head;
  EXPECT_EQ(answers[1].status, 200);
  EXPECT_EQ(answers[1].body, "ok\n");
}

}  // namespace
}  // namespace servicetest
