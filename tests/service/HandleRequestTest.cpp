#include "service/HandleRequest.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/service/support/DecodeQr.h"

namespace service {
namespace {

constexpr const char* kWindowsQuery = "chs=300x300&cht=qr&chld=L&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A";

std::string HeaderValue(const Answer& answer, const std::string& name) {
  for (const auto& [key, value] : answer.headers) {
    if (key == name) return value;
  }
  return {};
}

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
    const Answer answer = HandleRequest(row.method, row.path, row.query, row.body, nullptr);
    EXPECT_EQ(answer.status, row.status) << answer.body;
    EXPECT_EQ(answer.contentType, row.contentType);
    EXPECT_EQ(HeaderValue(answer, "Allow"), row.allow);
    if (answer.status != 200 || row.path == std::string("/health")) {
      EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1) << "one line";
    }
  }
  EXPECT_EQ(HandleRequest("GET", "/health", "", "", nullptr).body, "ok\n");
}

TEST(HandleRequest, AnswersGetHeadAndPostWithTheSameImage) {
  const Answer get = HandleRequest("GET", "/chart", kWindowsQuery, "", nullptr);
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(HandleRequest("HEAD", "/chart", kWindowsQuery, "", nullptr).body, get.body);
  EXPECT_EQ(HandleRequest("POST", "/chart", "", kWindowsQuery, nullptr).body, get.body);
  EXPECT_EQ(HeaderValue(get, "Cache-Control"), "public, max-age=86400");
  const servicetest::DecodedImage image = servicetest::DecodeQrImage(get.body);
  ASSERT_TRUE(image.qrFound) << image.error;
  EXPECT_EQ(image.bytes, "https://halvane.example/vantile\r\n");
}

TEST(HandleRequest, RefusesTwoThousandCjkCharactersForTheirLength) {
  std::string query = "chs=300x300&cht=qr&chld=L&chl=";
  for (int i = 0; i < 2000; ++i) query += "%E6%9D%B1";
  const Answer answer = HandleRequest("GET", "/chart", query, "", nullptr);
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body,
            "chl: 6000 bytes do not fit a QR Code at level L (at most 2953 bytes; 2952 after the character set "
            "designator)\n");
}

TEST(HandleRequest, CachesImagesButNotRefusals) {
  AnswerCache cache(1 << 20);
  const Answer first = HandleRequest("GET", "/chart", kWindowsQuery, "", &cache);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(cache.Hits(), 0u);
  EXPECT_GT(cache.SizeBytes(), first.body.size());

  // The same query in another key order and as a POST is the same chart.
  const Answer again = HandleRequest("POST", "/chart", "",
                                     "chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A&cht=qr&chs=300x300", &cache);
  EXPECT_EQ(cache.Hits(), 1u);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(again.headers, first.headers);

  // A GIF of the same query is another answer.
  const Answer gif = HandleRequest("GET", "/chart", std::string(kWindowsQuery) + "&chof=gif", "", &cache);
  EXPECT_EQ(gif.contentType, "image/gif");
  EXPECT_EQ(cache.Hits(), 1u);

  const std::size_t size = cache.SizeBytes();
  EXPECT_EQ(HandleRequest("GET", "/chart", "chs=20x20&cht=qr&chl=a", "", &cache).status, 400);
  EXPECT_EQ(HandleRequest("GET", "/chart", "chs=20x20&cht=qr&chl=a", "", &cache).status, 400);
  EXPECT_EQ(cache.SizeBytes(), size);
  EXPECT_EQ(cache.Hits(), 1u);
}

}  // namespace
}  // namespace service
