/*
 * Drives HandleRequest and PrepareAnswer through ServiceRequest values, checking status, content
 * type, headers and body. It covers path and method dispatch, chart answers that decode back to
 * their text, length refusals, the AnswerCache (hits, size, what gets stored), ETag and
 * If-None-Match handling with 304s, deferral of charts that still have to be drawn, and the
 * optional metrics page. Most tests pass nullptr as the cache. The cache tests share one
 * AnswerCache across calls, so a later call depends on what an earlier one stored.
 */
#include "service/HandleRequest.h"

#include <gtest/gtest.h>

#include <string>

#include "service/render/RenderCost.h"
#include "tests/service/support/DecodeQr.h"

namespace service {
namespace {

// The chl value is a percent-encoded URL ending in CR LF; the decoded image must keep those two
// bytes (see the decode check below).
constexpr const char* kWindowsQuery = "chs=300x300&cht=qr&chld=L&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A";

// The context carries only the cache. nullptr means nothing is looked up or stored, and an empty
// ifNoneMatch sends no condition.
Answer Handle(std::string_view method, std::string_view path, std::string_view query, std::string_view body,
              AnswerCache* cache, std::string_view ifNoneMatch = {}) {
  ServiceContext context;
  context.cache = cache;
  return HandleRequest({method, path, query, body, ifNoneMatch}, context);
}

// Returns the first header whose name matches exactly, with case counted. It returns an empty
// string when none does, so a test cannot tell a missing header from an empty one.
std::string HeaderValue(const Answer& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return {};
}

// Methods are matched with case counted ("get" gives 405), and paths match exactly: a trailing
// slash or capitals give 404. An unknown path gives 404 for any method, and 405 only happens on a
// known path. Allow is sent only with 405.
TEST(HandleRequest, DispatchesByPathAndMethod) {
  struct Row {
    const char* method;
    const char* path;
    const char* query;
    const char* body;
    int status;
    const char* contentType;
    const char* allow;
  };
  const Row rows[] = {
      {"GET", "/chart", kWindowsQuery, "", 200, "image/png", ""},
      {"HEAD", "/chart", kWindowsQuery, "", 200, "image/png", ""},
      {"POST", "/chart", "", kWindowsQuery, 200, "image/png", ""},
      {"POST", "/chart", kWindowsQuery, "", 400, "text/plain; charset=utf-8", ""},  // a POST reads its body
      {"GET", "/chart", "", kWindowsQuery, 400, "text/plain; charset=utf-8", ""},   // a GET its query
      {"GET", "/chart", "", "", 400, "text/plain; charset=utf-8", ""},
      {"GET", "/health", "", "", 200, "text/plain; charset=utf-8", ""},
      {"HEAD", "/health", "", "", 200, "text/plain; charset=utf-8", ""},
      {"PUT", "/chart", kWindowsQuery, "", 405, "text/plain; charset=utf-8", "GET, HEAD, POST"},
      {"DELETE", "/health", "", "", 405, "text/plain; charset=utf-8", "GET, HEAD, POST"},
      {"get", "/chart", kWindowsQuery, "", 405, "text/plain; charset=utf-8", "GET, HEAD, POST"},
      {"GET", "/", "", "", 404, "text/plain; charset=utf-8", ""},
      {"GET", "/chart/", kWindowsQuery, "", 404, "text/plain; charset=utf-8", ""},
      {"GET", "/CHART", kWindowsQuery, "", 404, "text/plain; charset=utf-8", ""},
      {"PUT", "/elsewhere", "", "", 404, "text/plain; charset=utf-8", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path + "?" + row.query);
    const Answer answer = Handle(row.method, row.path, row.query, row.body, nullptr);
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_EQ(answer.contentType, row.contentType);
    EXPECT_EQ(HeaderValue(answer, "Allow"), row.allow);
    // Error bodies and the health body are one line: the first newline is the last byte.
    if (answer.status != 200 || row.path == std::string("/health")) {
      EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1) << "one line";
    }
  }
  EXPECT_EQ(Handle("GET", "/health", "", "", nullptr).body, "ok\n");
}

// A HEAD Answer still carries the full image body, identical to the GET one, as does a POST of the
// same query in its body.
TEST(HandleRequest, AnswersGetHeadAndPostWithTheSameImage) {
  const Answer get = Handle("GET", "/chart", kWindowsQuery, "", nullptr);
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(Handle("HEAD", "/chart", kWindowsQuery, "", nullptr).body, get.body);
  EXPECT_EQ(Handle("POST", "/chart", "", kWindowsQuery, nullptr).body, get.body);
  EXPECT_EQ(HeaderValue(get, "Cache-Control"), "public, max-age=86400");
  // Decoding the PNG back shows the percent escapes, CR LF included, reach the QR data as bytes.
  const servicetest::DecodedImage image = servicetest::DecodeQrImage(get.body);
  ASSERT_TRUE(image.qrFound) << image.error;
  EXPECT_EQ(image.bytes, "https://halvane.example/vantile\r\n");
}

// Each repetition is three percent escapes, so 2000 of them decode to 6000 bytes, well past the
// level L limit quoted in the message.
TEST(HandleRequest, RefusesTwoThousandCjkCharactersForTheirLength) {
  std::string query = "chs=300x300&cht=qr&chld=L&chl=";
  for (int i = 0; i < 2000; ++i) query += "%E6%9D%B1";
  const Answer answer = Handle("GET", "/chart", query, "", nullptr);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body,
            "chl: 6000 bytes do not fit a QR Code at level L (at most 2953 bytes; 2952 after the character set "
            "designator)\n");
}

// The cache key ignores key order and the method, but not the output format. SizeBytes exceeds the
// body's size after one store, so an entry counts more than the image bytes. A refused 20x20 chart
// is never stored, so asking twice changes neither the size nor the hit count.
TEST(HandleRequest, CachesImagesButNotRefusals) {
  AnswerCache cache(1 << 20);
  const Answer first = Handle("GET", "/chart", kWindowsQuery, "", &cache);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(cache.Hits(), 0u);
  EXPECT_GT(cache.SizeBytes(), first.body.size());

  // The same query in another key order and as a POST is the same chart.
  const Answer again = Handle("POST", "/chart", "",
                                     "chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A&cht=qr&chs=300x300", &cache);
  EXPECT_EQ(cache.Hits(), 1u);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(HeaderValue(again, "Cache-Control"), HeaderValue(first, "Cache-Control"));
  // The POST answer comes from the cache, yet the tag is left off.
  EXPECT_EQ(HeaderValue(again, "ETag"), "") << "a POST answer carries no tag";

  // A GIF of the same query is another answer.
  const Answer gif = Handle("GET", "/chart", std::string(kWindowsQuery) + "&chof=gif", "", &cache);
  EXPECT_EQ(gif.contentType, "image/gif");
  EXPECT_EQ(cache.Hits(), 1u);

  const std::size_t size = cache.SizeBytes();
  EXPECT_EQ(Handle("GET", "/chart", "chs=20x20&cht=qr&chl=a", "", &cache).status, 400);
  EXPECT_EQ(Handle("GET", "/chart", "chs=20x20&cht=qr&chl=a", "", &cache).status, 400);
  EXPECT_EQ(cache.SizeBytes(), size);
  EXPECT_EQ(cache.Hits(), 1u);
}

// The tag names the normalised chart: the same for another spelling of the same query, another for any
// field that changes the image.
TEST(HandleRequest, TagsChartAnswersByTheNormalisedQuery) {
  const std::string tag = HeaderValue(Handle("GET", "/chart", kWindowsQuery, "", nullptr), "ETag");
  ASSERT_FALSE(tag.empty());
  // Both spell the first query another way and must get its tag. The second uses a leading zero in
  // the size, an encoded "L|04" margin, an unencoded URL with lowercase escapes, explicit png and
  // utf-8, and an unknown key x, so these all normalise to what omitting them gives.
  const char* same[] = {
      "chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A&chld=L&cht=qr&chs=300x300",
      "chs=0300x300&cht=qr&chld=L%7C04&chl=https://halvane.example/vantile%0d%0a&chof=png&choe=utf-8&x=1",
  };
  for (const char* query : same) {
    EXPECT_EQ(HeaderValue(Handle("GET", "/chart", query, "", nullptr), "ETag"), tag) << query;
  }
  EXPECT_EQ(HeaderValue(Handle("HEAD", "/chart", kWindowsQuery, "", nullptr), "ETag"), tag);
  // The last row only drops the final escaped line feed, so a one-byte change in chl gives another
  // tag.
  const char* other[] = {
      "chs=300x300&cht=qr&chld=M&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A",
      "chs=300x300&cht=qr&chld=L|2&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A",
      "chs=301x300&cht=qr&chld=L&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A",
      "chs=300x300&cht=qr&chld=L&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A&chof=gif",
      "chs=300x300&cht=qr&chld=L&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A&chof=svg",
      "chs=300x300&cht=qr&chld=L&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A&choe=ISO-8859-1",
      "chs=300x300&cht=qr&chld=L&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D",
  };
  for (const char* query : other) {
    const Answer answer = Handle("GET", "/chart", query, "", nullptr);
    ASSERT_EQ(answer.status, 200) << query << answer.body;
    EXPECT_NE(HeaderValue(answer, "ETag"), tag) << query;
    EXPECT_FALSE(HeaderValue(answer, "ETag").empty()) << query;
  }
}

TEST(HandleRequest, AnswersAMatchingIfNoneMatchWith304) {
  AnswerCache cache(1 << 20);
  const Answer full = Handle("GET", "/chart", kWindowsQuery, "", &cache);
  const std::string tag = HeaderValue(full, "ETag");
  ASSERT_EQ(tag.size(), 34u);
  struct Row {
    const char* name;
    const char* method;
    std::string query;
    std::string ifNoneMatch;
    int status;
  };
  // 1300 bytes at level H, which the star row below expects to be refused with 400. A chart that
  // cannot be made gets no 304, even for "*".
  const std::string tooLong = "chs=300x300&cht=qr&chld=H&chl=" + std::string(1300, 'a');
  const Row rows[] = {
      {"the tag", "GET", kWindowsQuery, tag, 304},
      {"the tag, weak", "GET", kWindowsQuery, "W/" + tag, 304},
      {"the tag in a list", "GET", kWindowsQuery, "\"0\", " + tag + ", \"1\"", 304},
      {"star", "GET", kWindowsQuery, "*", 304},
      {"HEAD", "HEAD", kWindowsQuery, tag, 304},
      {"a stale tag", "GET", kWindowsQuery, "\"00000000000000000000000000000000\"", 200},
      {"a malformed field", "GET", kWindowsQuery, tag + " junk", 200},
      {"another chart's tag", "GET", std::string(kWindowsQuery) + "&chof=gif", tag, 200},
      {"POST reads no condition", "POST", "", tag, 200},
      {"star for a chart that cannot be made", "GET", tooLong, "*", 400},
      {"a bad query", "GET", "chs=300x300&chl=a", tag, 400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // POST rows send the query as the body, and the condition is then ignored.
    const bool post = std::string(row.method) == "POST";
    const Answer answer = Handle(row.method, "/chart", post ? "" : row.query, post ? kWindowsQuery : "",
                                 &cache, row.ifNoneMatch);
    EXPECT_EQ(answer.status, row.status) << answer.body;
    // A 304 has no body and no content type, but repeats the ETag and Cache-Control of the full
    // answer.
    if (row.status == 304) {
      EXPECT_TRUE(answer.body.empty());
      EXPECT_EQ(answer.contentType, "");
      EXPECT_EQ(HeaderValue(answer, "ETag"), tag);
      EXPECT_EQ(HeaderValue(answer, "Cache-Control"), "public, max-age=86400");
    } else if (row.status == 200 && !post) {
      EXPECT_FALSE(HeaderValue(answer, "ETag").empty());
    } else {
      EXPECT_EQ(HeaderValue(answer, "ETag"), "") << "errors and POST answers carry no tag";
    }
  }
  // A chart served from the cache carries the same tag as the one rendered.
  const std::size_t hits = cache.Hits();
  const Answer cached = Handle("GET", "/chart", kWindowsQuery, "", &cache);
  EXPECT_GT(cache.Hits(), hits);
  EXPECT_EQ(HeaderValue(cached, "ETag"), tag);
  EXPECT_EQ(cached.body, full.body);
}

// What a front with a render pool sees: only a chart that must be drawn is left for later, at the cost the
// model gives its query, and drawing it gives what HandleRequest gives, stored in the cache as HandleRequest
// stores it.
TEST(HandleRequest, LeavesOnlyTheChartsToDrawForLater) {
  AnswerCache cache(1 << 20);
  ServiceContext context;
  context.cache = &cache;
  context.metricsPage = [] { return std::string("page\n"); };
  const std::string cached = "chs=200x200&cht=qr&chl=in+the+cache";
  ASSERT_EQ(HandleRequest({"GET", "/chart", cached, "", ""}, context).status, 200);
  // This second call is served from the cache, and its tag is used below.
  const std::string tag = HeaderValue(HandleRequest({"GET", "/chart", cached, "", ""}, context), "ETag");
  struct Row {
    const char* name;
    const char* method;
    const char* path;
    std::string query, body, ifNoneMatch;
    int nowStatus;  // 0: left for later
  };
  // Rows run in order: the first row's make() stores the chart, so the later row with the same
  // query finds it in the cache and answers now. It answers with 200 because the tag belongs to
  // the other chart.
  const Row rows[] = {
      {"a chart to draw", "GET", "/chart", kWindowsQuery, "", "", 0},
      {"a posted chart to draw", "POST", "/chart", "", "chs=90x90&cht=qr&chl=posted", "", 0},
      {"a chart that turns out too small", "GET", "/chart", "chs=21x21&cht=qr&chl=" + std::string(30, 'a'), "", "", 0},
      {"a cached chart", "GET", "/chart", cached, "", "", 200},
      {"the chart drawn above, with a tag not its own", "GET", "/chart", kWindowsQuery, "", tag, 200},
      {"its 304", "GET", "/chart", cached, "", tag, 304},
      {"a bad query", "GET", "/chart", "chs=300x300", "", "", 400},
      {"health", "GET", "/health", "", "", "", 200},
      {"metrics", "GET", "/metrics", "", "", "", 200},
      {"another path", "GET", "/elsewhere", "", "", "", 404},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ServiceRequest request{row.method, row.path, row.query, row.body, row.ifNoneMatch};
    std::variant<Answer, DeferredAnswer> prepared = PrepareAnswer(request, context);
    if (row.nowStatus != 0) {
      ASSERT_TRUE(std::holds_alternative<Answer>(prepared));
      EXPECT_EQ(std::get<Answer>(prepared).status, row.nowStatus);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<DeferredAnswer>(prepared));
    const DeferredAnswer& deferred = std::get<DeferredAnswer>(prepared);
    // A deferred row carries its chart either in the query or, for POST, in the body.
    const auto parsed = ParseChartQuery(row.query.empty() ? row.body : row.query);
    ASSERT_TRUE(std::holds_alternative<ChartQuery>(parsed));
    EXPECT_EQ(deferred.cost, EstimateRenderCost(std::get<ChartQuery>(parsed)));
    const std::size_t stored = cache.Snapshot().entries;
    const Answer drawn = deferred.make();
    // An empty context has no cache and no metrics page, so this draws afresh for comparison.
    const Answer direct = HandleRequest(request, {});  // no cache: drawn afresh
    EXPECT_EQ(drawn.status, direct.status);
    EXPECT_EQ(drawn.body, direct.body);
    EXPECT_EQ(drawn.headers, direct.headers);
    EXPECT_EQ(drawn.format, direct.format);
    // The entry count rises by one only when make() drew an image.
    EXPECT_EQ(cache.Snapshot().entries, stored + (drawn.status == 200 ? 1 : 0)) << "only images are stored";
  }
}

// Without a metricsPage, /metrics is an unknown path (404). With one, it allows only GET and HEAD,
// unlike the chart path.
TEST(HandleRequest, ServesTheMetricsPageWhenGivenOne) {
  ServiceContext context;
  EXPECT_EQ(HandleRequest({"GET", "/metrics", "", "", ""}, context).status, 404);
  context.metricsPage = [] { return std::string("vantile_chartd_up 1\n"); };
  const Answer page = HandleRequest({"GET", "/metrics", "", "", ""}, context);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(page.body, "vantile_chartd_up 1\n");
  const Answer post = HandleRequest({"POST", "/metrics", "", "", ""}, context);
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(HeaderValue(post, "Allow"), "GET, HEAD");
}

}  // namespace
}  // namespace service
