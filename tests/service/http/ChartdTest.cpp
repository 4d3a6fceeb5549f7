// vantile-chartd over HTTP: the real binary on 127.0.0.1, spoken to with libcurl and raw sockets, its
// images read back by ZXing.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/http/ChartdProcess.h"
#include "tests/service/http/HttpClient.h"
#include "tests/service/support/DecodeQr.h"

namespace servicetest {
namespace {

using namespace std::chrono_literals;

// The content type expected on every one-line text answer.
constexpr const char* kTextPlain = "text/plain; charset=utf-8";

// True when no byte has its high bit set. Such texts are expected to carry no ECI in the symbol.
bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Splits a raw HTTP answer into its head and body.
std::pair<std::string, std::string> SplitAnswer(const std::string& raw) {
  // Without a blank line, the whole of raw is returned as the head with an empty body, so a
  // truncated answer fails the later body checks.
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, {}};
  return {raw.substr(0, end), raw.substr(end + 4)};
}

// Error and health answers must be exactly one line of plain text ending in a newline. The ASSERT
// stops the check before back() is called on an empty body.
void ExpectOneLineOfText(const HttpReply& reply) {
  EXPECT_EQ(reply.Header("content-type"), kTextPlain);
  ASSERT_FALSE(reply.body.empty());
  EXPECT_EQ(reply.body.back(), '\n') << reply.body;
  EXPECT_EQ(std::count(reply.body.begin(), reply.body.end(), '\n'), 1) << reply.body;
}

// One service for every test of a suite, with a short request deadline so the slow-client test is quick.
class ChartdTest : public ::testing::Test {
 protected:
  // A single server is shared by the whole suite. Its 1000 ms request deadline lets the
  // slow-client test see a drop within about a second.
  static void SetUpTestSuite() { server_ = std::make_unique<ChartdProcess>(std::vector<std::string>{"--request-deadline-ms", "1000"}); }
  // The service must have lived through the whole suite and still stop cleanly.
  static void TearDownTestSuite() {
    // SIGTERM, then a wait of up to 10 s. An exit code of 0 shows the server survived every test
    // in the suite and then stopped on request.
    server_->Signal(SIGTERM);
    const ExitStatus status = server_->Wait(10s);
    EXPECT_TRUE(status.exited && status.code == 0) << server_->StandardError();
    server_.reset();
  }
  // Every test in the suite stops here if the shared server never reported its port.
  void SetUp() override { ASSERT_TRUE(server_->Started()) << server_->FirstLine() << server_->StandardError(); }

  static std::string Url(const std::string& pathAndQuery) { return server_->Url(pathAndQuery); }

  // The reset in TearDownTestSuite runs the ChartdProcess destructor, which removes the
  // standard-error file.
  static inline std::unique_ptr<ChartdProcess> server_;
};

struct Sample {
  const char* name;
  std::string text;
};

// Names the row in test listings, instead of its bytes.
void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.name; }

// Texts in several scripts, plus one with CR LF, each sent as its UTF-8 bytes. The name field
// labels each parameterized case.
const Sample kSamples[] = {
    {"Ascii", "Hello, World! 0123456789 ABC"},
    {"Latin", "Grüße aus Köln, déjà vu"},
    {"Greek", "Καλημέρα κόσμε"},
    {"Cyrillic", "Съешь же ещё этих мягких булок"},
    {"Arabic", "مرحبا بالعالم"},
    {"Cjk", "東京都千代田区の日本語テキスト"},
    {"Emoji", "QR 🎉🚀 ✨"},
    {"CrLf", "first line\r\nsecond line\r\n"},
};

class ChartDecodeTest : public ChartdTest, public ::testing::WithParamInterface<Sample> {};

TEST_P(ChartDecodeTest, EveryLevelAndFormatCarriesTheBytesSent) {
  const Sample& sample = GetParam();
  HttpClient client;
  // Four chld levels times two formats gives eight images per sample, each one decoded back.
  for (const std::string level : {"L", "M", "Q", "H"}) {
    for (const std::string format : {"png", "gif"}) {
      SCOPED_TRACE(level + " " + format);
      const HttpReply reply = client.Get(Url("/chart?chs=300x300&cht=qr&chld=" + level + "&chl=" +
                                             FormEncode(sample.text) + (format == "gif" ? "&chof=gif" : "")));
      ASSERT_TRUE(reply.ok) << reply.error;
      ASSERT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(reply.Header("content-type"), "image/" + format);
      const DecodedImage image = DecodeQrImage(reply.body);
      ASSERT_TRUE(image.qrFound) << image.error;
      EXPECT_EQ(image.width, 300);
      EXPECT_EQ(image.height, 300);
      // The bytes are compared raw, so CR LF and multibyte characters must pass through form
      // encoding, the service and the encoder unchanged.
      EXPECT_EQ(image.bytes, sample.text);
      // Non-ASCII text must declare ECI 26 in the symbol, while pure ASCII must declare none.
      EXPECT_EQ(image.eci, IsAscii(sample.text) ? "" : "26");
    }
  }
}

// Test names end in the sample's name instead of an index.
INSTANTIATE_TEST_SUITE_P(Texts, ChartDecodeTest, ::testing::ValuesIn(kSamples),
                         [](const ::testing::TestParamInfo<Sample>& row) { return std::string(row.param.name); });

TEST_F(ChartdTest, OtherEncodingsDeclareThemselvesAndReadBackAsTheText) {
  struct Row {
    std::string choe, text, eci;
  };
  // The choe names are accepted in either case. Each row gives the ECI the symbol must declare,
  // and the decoder must turn the bytes back into the same text.
  const Row rows[] = {
      {"ISO-8859-1", "Grüße, déjà vu: 5 × 3 ½", "3"},
      {"iso-8859-1", "Ñandú", "3"},
      {"Shift_JIS", "東京タワー", "20"},
      {"shift_jis", "ｶﾀｶﾅ and ASCII", "20"},
  };
  HttpClient client;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.choe + " " + row.text);
    const HttpReply reply =
        client.Get(Url("/chart?chs=200x200&cht=qr&choe=" + row.choe + "&chl=" + FormEncode(row.text)));
    ASSERT_TRUE(reply.ok) << reply.error;
    ASSERT_EQ(reply.status, 200) << reply.body;
    const DecodedImage image = DecodeQrImage(reply.body);
    ASSERT_TRUE(image.qrFound) << image.error;
    EXPECT_EQ(image.eci, row.eci);
    EXPECT_EQ(image.text, row.text);
  }
}

TEST_F(ChartdTest, ChartAnswersCarryTypeLengthAndCachingAndHeadMatchesGet) {
  HttpClient client;
  for (const std::string format : {"png", "gif"}) {
    SCOPED_TRACE(format);
    const std::string target = "/chart?chs=250x180&cht=qr&chl=headers&chof=" + format;
    const std::string url = Url(target);
    const HttpReply get = client.Get(url);
    ASSERT_TRUE(get.ok) << get.error;
    ASSERT_EQ(get.status, 200) << get.body;
    EXPECT_EQ(get.Header("content-type"), "image/" + format);
    EXPECT_EQ(get.Header("content-length"), std::to_string(get.body.size()));
    EXPECT_EQ(get.Header("cache-control"), "public, max-age=86400");
    EXPECT_EQ(get.Header("connection"), "") << "a chart answer keeps the connection open";

    // HEAD must announce the same type, length and caching as GET for the same URL, and send no
    // body.
    const HttpReply head = client.Head(url);
    ASSERT_TRUE(head.ok) << head.error;
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(head.Header("content-type"), get.Header("content-type"));
    EXPECT_EQ(head.Header("content-length"), get.Header("content-length"));
    EXPECT_EQ(head.Header("cache-control"), get.Header("cache-control"));

    // libcurl drops what follows a HEAD answer; on the wire, the next answer on the connection must come
    // right after the headers, or a client would read it from the middle of an image.
    RawConnection raw(server_->Port());
    // HEAD and GET are pipelined in one write. If image bytes followed the HEAD headers, rest
    // would start with them instead of the status line of the /health answer.
    ASSERT_TRUE(raw.Send("HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                         "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const auto [rawHead, rest] = SplitAnswer(raw.ReceiveAll(5s));
    EXPECT_TRUE(rawHead.starts_with("HTTP/1.1 200")) << rawHead;
    const std::string length = "\r\nContent-Length: " + std::to_string(get.body.size()) + "\r\n";
    // A CR LF is added back because SplitAnswer drops the one ending the last header, so a
    // Content-Length in the last position still matches.
    EXPECT_NE((rawHead + "\r\n").find(length), std::string::npos) << rawHead;
    EXPECT_TRUE(rest.starts_with("HTTP/1.1 200")) << rest.size() << " bytes after the HEAD answer";
    // Connection: close ends the stream after /health, so ReceiveAll returns holding both answers;
    // /health answers "ok\n".
    EXPECT_TRUE(rest.ends_with("\r\n\r\nok\n")) << rest;
  }
}

TEST_F(ChartdTest, PostedFormGivesTheSameImageAsGetAndCarriesWhatIsTooLongForAUrl) {
  HttpClient client;
  // chld M|2 and a non-ASCII text with CR LF exercise the pipe and the percent escapes, both in a
  // query and in a form body.
  const std::string query = "chs=200x200&cht=qr&chld=M|2&chl=" + FormEncode("Grüße\r\nüber POST") + "&chof=gif";
  const HttpReply get = client.Get(Url("/chart?" + query));
  const HttpReply post = client.Post(Url("/chart"), query);
  ASSERT_TRUE(get.ok && post.ok) << get.error << post.error;
  ASSERT_EQ(get.status, 200) << get.body;
  ASSERT_EQ(post.status, 200) << post.body;
  EXPECT_EQ(post.Header("content-type"), "image/gif");
  // The bytes must be equal, not only the decoded text, so POST must render exactly like GET.
  EXPECT_EQ(post.body, get.body);

  // 40 KiB of form (an ignored key pads it): too long for a request line, fine as a body.
  const std::string text = Repeat("0123456789", 100);
  // The pad key is ignored by the service. The 40 KiB form is over the request-line limit, giving
  // 414 as a URL, yet under the 64 KiB body limit.
  const std::string longForm = "pad=" + std::string(40 * 1024, 'x') + "&cht=qr&chs=300x300&chl=" + FormEncode(text);
  EXPECT_EQ(client.Get(Url("/chart?" + longForm)).status, 414);
  const HttpReply longPost = client.Post(Url("/chart"), longForm);
  ASSERT_EQ(longPost.status, 200) << longPost.body;
  EXPECT_EQ(DecodeQrImage(longPost.body).bytes, text);
}

TEST_F(ChartdTest, BadRequestsGetTheirStatusAndOneLineOfText) {
  struct Row {
    const char* name;
    std::string method, target, body;
    long status;
  };
  const std::string ok = "cht=qr&chs=100x100&chl=a";
  // Every row expects one status, and each answer must still be one line of text/plain. In the CJK
  // row, each 東 is 3 UTF-8 bytes, 9 characters once percent-encoded. That makes 18000 bytes of
  // query, under the 40 KiB line that gets 414, while 6000 data bytes are beyond any QR capacity,
  // so the answer is 400.
  const Row rows[] = {
      {"no cht", "GET", "/chart?chs=100x100&chl=a", "", 400},
      {"other chart type", "GET", "/chart?cht=bar&chs=100x100&chl=a", "", 400},
      {"chs not a size", "GET", "/chart?cht=qr&chs=abc&chl=a", "", 400},
      {"chs too large", "GET", "/chart?cht=qr&chs=2000x2000&chl=a", "", 400},
      {"chs zero", "GET", "/chart?cht=qr&chs=0x10&chl=a", "", 400},
      {"no chs", "GET", "/chart?cht=qr&chl=a", "", 400},
      {"empty chl", "GET", "/chart?cht=qr&chs=100x100&chl=", "", 400},
      {"bad level", "GET", "/chart?" + ok + "&chld=X", "", 400},
      {"margin too large", "GET", "/chart?" + ok + "&chld=L|101", "", 400},
      {"unknown encoding", "GET", "/chart?" + ok + "&choe=EBCDIC", "", 400},
      {"unknown format", "GET", "/chart?" + ok + "&chof=jpg", "", 400},
      {"key given twice", "GET", "/chart?" + ok + "&chl=b", "", 400},
      {"bad escape", "GET", "/chart?" + ok + "%zz", "", 400},
      {"character missing from ISO-8859-1", "GET", "/chart?cht=qr&chs=100x100&choe=ISO-8859-1&chl=%E6%9D%B1", "", 400},
      {"data too long for level H", "GET", "/chart?cht=qr&chs=300x300&chld=H&chl=" + std::string(1300, 'a'), "", 400},
      {"image too small for the data", "GET", "/chart?cht=qr&chs=20x20&chl=" + std::string(40, 'a'), "", 400},
      {"2,000 CJK characters: too long data, not too long a line", "GET",
       "/chart?cht=qr&chs=300x300&chl=" + FormEncode(Repeat("東", 2000)), "", 400},
      {"bad POST body", "POST", "/chart", "cht=qr&chs=100x100", 400},
      {"other path", "GET", "/charts?" + ok, "", 404},
      {"root", "GET", "/", "", 404},
      {"other method", "DELETE", "/chart?" + ok, "", 405},
      {"other method on /health", "PUT", "/health", "", 405},
      {"POST body over 64 KiB", "POST", "/chart", ok + "&pad=" + std::string(64 * 1024, 'x'), 413},
      {"40 KiB request line", "GET", "/chart?" + ok + "&pad=" + std::string(40 * 1024, 'x'), "", 414},
      {"health", "GET", "/health", "", 200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpClient client;
    // POST rows send their body as a form. Every other row goes out with its method as written, so
    // DELETE and PUT reach the service unchanged.
    const HttpReply reply = row.method == "POST" ? client.Post(Url(row.target), row.body)
                                                 : client.Request(row.method, Url(row.target));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, row.status) << reply.body;
    ExpectOneLineOfText(reply);
    // A 405 answer must list the allowed methods.
    if (row.status == 405) {
      EXPECT_EQ(reply.Header("allow"), "GET, HEAD, POST");
    }
    if (row.status == 200) {
      EXPECT_EQ(reply.body, "ok\n");
    }
  }

  // The absolute form of a target, as a proxy sends it, names the same resources.
  for (const auto& [target, status] : {std::pair<std::string, std::string>{"http://127.0.0.1/health", "200"},
                                       {"http://127.0.0.1/chart?" + ok, "200"},
                                       {"http://127.0.0.1/elsewhere", "404"}}) {
    // A request-target in absolute form must be routed by its path alone: /health and /chart
    // succeed, and /elsewhere gets 404.
    SCOPED_TRACE(target);
    RawConnection absolute(server_->Port());
    ASSERT_TRUE(absolute.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    // Only the status line is checked. Connection: close lets ReceiveAll end when the server
    // closes the connection.
    EXPECT_TRUE(absolute.ReceiveAll(5s).starts_with("HTTP/1.1 " + status));
  }

  // A body announced over the limit is refused before it is sent.
  RawConnection raw(server_->Port());
  // Only the headers are sent. A Content-Length of 100000 is over 64 KiB, so the 413 must arrive
  // without any body being sent, and reading stops at the first newline, the status line.
  ASSERT_TRUE(raw.Send("POST /chart HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n"));
  const auto [head, body] = SplitAnswer(raw.ReceiveUntil("\n", 5s));
  EXPECT_TRUE(head.starts_with("HTTP/1.1 413")) << head;
}

TEST_F(ChartdTest, ManyClientsAtOnceAllGetTheirOwnImages) {
  // 8 threads times 200 requests is 1600 requests, spread over 8 queries.
  constexpr int kThreads = 8;
  constexpr int kRequestsPerThread = 200;
  constexpr int kQueries = 8;
  std::vector<std::string> urls, references;
  HttpClient client;
  for (int i = 0; i < kQueries; ++i) {
    const std::string text = "client text " + std::to_string(i) + " ünïcödé";
    // Query i uses level "LMQH"[i % 4] and GIF when i is odd. For example, i = 5 gives level M as
    // a GIF.
    urls.push_back(Url("/chart?chs=150x150&cht=qr&chld=" + std::string(1, "LMQH"[i % 4]) + "&chl=" + FormEncode(text) +
                       (i % 2 == 1 ? "&chof=gif" : "")));
    const HttpReply reply = client.Get(urls.back());
    ASSERT_EQ(reply.status, 200) << reply.error << reply.body;
    ASSERT_EQ(DecodeQrImage(reply.body).bytes, text);
    // Each reference is the server's own answer, decoded once to check it. The threads then
    // compare bytes, so any mix-up between concurrent answers shows up as a mismatch.
    references.push_back(reply.body);
  }

  std::atomic<int> failures{0};
  std::mutex firstFailureMutex;
  std::string firstFailure;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HttpClient own;
      for (int r = 0; r < kRequestsPerThread; ++r) {
        // Each thread cycles through all queries from a different start, so different images are
        // requested at the same moment.
        const int q = (t + r) % kQueries;
        const HttpReply reply = own.Get(urls[q]);
        if (!reply.ok || reply.status != 200 || reply.body != references[q]) {
          ++failures;
          // The mutex guards only firstFailure; failures is atomic and is counted outside the
          // lock.
          std::lock_guard lock(firstFailureMutex);
          if (firstFailure.empty())
            firstFailure = "thread " + std::to_string(t) + " request " + std::to_string(r) + ": " + reply.error +
                           " status " + std::to_string(reply.status);
          return;  // one failure is enough to know
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0) << firstFailure;
}

TEST_F(ChartdTest, SilentAndTricklingClientsAreDroppedWhileOthersAreServed) {
  // silent never sends a byte, while trickler sends its request one byte at a time.
  RawConnection silent(server_->Port());
  RawConnection trickler(server_->Port());
  ASSERT_TRUE(silent.Connected() && trickler.Connected());

  // One byte per 100 ms: the whole request would take about 7 s, the deadline is 1 s.
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: one byte at a time\r\n\r\n";
  bool dropped = false;
  std::size_t sent = 0;
  for (const char c : request) {
    // WaitForClose also sets the 100 ms pace. A close seen during it, or a failed send, means the
    // server dropped the connection.
    if (!trickler.Send(std::string(1, c)) || trickler.WaitForClose(100ms)) {
      dropped = true;
      break;
    }
    // After three bytes, a normal request on another connection must still be served while the
    // trickler stays open.
    if (++sent == 3) {
      const HttpReply normal = HttpClient().Get(Url("/health"));
      EXPECT_EQ(normal.status, 200) << normal.error;
    }
  }
  EXPECT_TRUE(dropped);
  // The drop must come before the request is complete, not as the normal close after an answer.
  EXPECT_LT(sent, request.size());
  // The silent connection must also be dropped, well within 5 s given the 1 s deadline.
  EXPECT_TRUE(silent.WaitForClose(5s));
  EXPECT_EQ(HttpClient().Get(Url("/health")).status, 200);
}

// At the connection limit a new connection is given the place of an idle kept-alive one (the longest idle),
// else of the oldest with a request unfinished; only with every connection busy with a whole request is it
// answered 503.
TEST(ChartdLimits, AtTheLimitIdleThenUnfinishedConnectionsMakeRoomElseTheAnswerIs503) {
  // Idle is answered and kept alive, Unfinished has headers without the final blank line, and Busy
  // is what HoldBusyConnections holds.
  enum Held { Idle, Unfinished, Busy };
  struct Row {
    const char* name;
    std::vector<Held> held;  // oldest first
    int closed;              // which of them makes room; -1: none, and the new one is answered 503
  };
  const Row rows[] = {
      {"two idle: the longest idle goes", {Idle, Idle}, 0},
      {"two unfinished: the oldest goes", {Unfinished, Unfinished}, 0},
      {"idle before unfinished, whatever their age", {Unfinished, Idle}, 1},
      {"unfinished before busy", {Busy, Unfinished}, 1},
      {"all busy: 503", {Busy, Busy}, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh server for each row, with a two-connection limit. The 20 s deadline keeps unfinished
    // connections from being dropped by time during the row.
    ChartdProcess server({"--max-connections", "2", "--request-deadline-ms", "20000"});
    ASSERT_TRUE(server.Started()) << server.StandardError();
    std::vector<std::unique_ptr<RawConnection>> held;
    for (const Held kind : row.held) {
      if (kind == Idle) {
        auto answered = HoldAnsweredConnections(server.Port(), 1);
        ASSERT_EQ(answered.size(), 1u);
        held.push_back(std::move(answered.front()));
      } else if (kind == Unfinished) {
        held.push_back(std::make_unique<RawConnection>(server.Port()));
        // No blank line follows the headers, so the request stays unfinished.
        ASSERT_TRUE(held.back()->Send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
      } else {
        auto busy = HoldBusyConnections(server.Port(), 1);
        ASSERT_EQ(busy.size(), 1u);
        held.push_back(std::move(busy.front()));
      }
      std::this_thread::sleep_for(10ms);  // so that the next is younger on a coarse clock too
    }
    // This third connection is over the limit; its answer shows whether room was made.
    const HttpReply reply = HttpClient().Get(server.Url("/health"));
    ASSERT_TRUE(reply.ok) << reply.error;
    if (row.closed < 0) {
      EXPECT_EQ(reply.status, 503);
      EXPECT_EQ(reply.body, "too many connections; try again later\n");
      ExpectOneLineOfText(reply);
      // In the 503 row nothing is closed, so the held connections are not checked.
      continue;
    }
    EXPECT_EQ(reply.status, 200) << reply.body;
    // held has exactly two entries, so 1 - closed is the other one. For example, closed = 1
    // expects held[1] to close and held[0] to stay open.
    EXPECT_TRUE(held[row.closed]->WaitForClose(5s));
    EXPECT_FALSE(held[1 - row.closed]->WaitForClose(100ms)) << "the other one stays";
  }
}

// More connections at once than the service keeps open, even with the room it leaves for answering 503:
// the surplus is closed, and the service goes on answering and still stops cleanly.
TEST(ChartdLimits, AFloodPastEveryLimitLeavesTheServiceAnswering) {
  // Runs once with one thread and once with two, each on a fresh server allowed a single
  // connection.
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    ChartdProcess server({"--threads", threads, "--max-connections", "1", "--request-deadline-ms", "20000"});
    ASSERT_TRUE(server.Started()) << server.StandardError();
    {
      std::vector<std::unique_ptr<RawConnection>> flood;
      // 100 connections that never send anything, far past the one-connection limit.
      for (int i = 0; i < 100; ++i) flood.push_back(std::make_unique<RawConnection>(server.Port()));
      // The last of them has been taken or closed once an answer comes back on a connection after it.
      RawConnection probe(server.Port());
      ASSERT_TRUE(probe.Send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
      // The answer is not checked; the read only waits, bounded by 5 s, until the server has dealt
      // with every connection opened before.
      probe.ReceiveAll(5s);
    }
    long status = 0;
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    // Up to 100 tries or 5 s, 20 ms apart, since the flood connections were closed only just
    // before and the server may still be freeing them.
    for (int attempt = 0; attempt < 100 && status != 200 && std::chrono::steady_clock::now() < giveUp; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(20ms);
      status = HttpClient().Get(server.Url("/health")).status;
    }
    EXPECT_EQ(status, 200) << server.StandardError();
    // Exit code 0 after SIGTERM shows the flood did not stop the server from shutting down on
    // request.
    server.Signal(SIGTERM);
    const ExitStatus exit = server.Wait(10s);
    EXPECT_TRUE(exit.exited && exit.code == 0) << server.StandardError();
  }
}

// At the open-file limit the service cannot take a connection; the client waits in the queue, is served
// once others close, and the service says what would help.
TEST(ChartdLimits, ClientsPastTheOpenFileLimitWaitAndAreServed) {
  // A connection limit past what 40 descriptors allow, so that the descriptors run out first.
  ChartdProcess server({"--threads", "1", "--request-deadline-ms", "20000", "--max-connections", "1000"},
                       {"prlimit", "--nofile=40:40", "--"});
  ASSERT_TRUE(server.Started()) << server.FirstLine() << server.StandardError();
  std::vector<std::unique_ptr<RawConnection>> held;
  // 50 connections exceed what 40 descriptors can hold, so descriptors run out long before the
  // 1000-connection limit.
  for (int i = 0; i < 50; ++i) held.push_back(std::make_unique<RawConnection>(server.Port()));
  RawConnection waiting(server.Port());
  // This request is sent while descriptors are exhausted. It must wait to be accepted instead of
  // being refused or dropped.
  ASSERT_TRUE(waiting.Send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  // The connections are let go only once the service has met the limit: on a slow machine its acceptor may
  // not have reached it yet.
  const std::string message = "cannot accept connections: Too many open files; clients wait";
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  // Polls the standard-error file every 10 ms for up to 10 s.
  while (server.StandardError().find(message) == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(server.StandardError().find(message), std::string::npos) << server.StandardError();
  // Closing the held connections frees descriptors, after which the waiting request must be
  // served.
  held.clear();
  EXPECT_TRUE(waiting.ReceiveAll(10s).starts_with("HTTP/1.1 200")) << server.StandardError();
}

TEST(ChartdSignals, StopSignalsLetTheRequestUnderWayFinishAndExitZero) {
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
    ChartdProcess server;
    ASSERT_TRUE(server.Started()) << server.StandardError();

    // A POST whose headers are in (the service has said 100 Continue) and whose body is not yet.
    const std::string text = "finished after the signal";
    const std::string body = "cht=qr&chs=120x120&chl=" + FormEncode(text);
    RawConnection client(server.Port());
    // Expect: 100-continue makes the server answer 100 once the headers are in. That proves the
    // request is under way before the signal is sent.
    ASSERT_TRUE(client.Send("POST /chart HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n"));
    ASSERT_TRUE(client.ReceiveUntil("\r\n\r\n", 5s).starts_with("HTTP/1.1 100"));

    server.Signal(signalNumber);
    bool refusing = false;  // the service has stopped accepting
    // Up to 200 tries, 10 ms apart, for a new connection to be refused. Each try opens and drops a
    // temporary RawConnection.
    for (int attempt = 0; attempt < 200 && !refusing; ++attempt) {
      refusing = !RawConnection(server.Port()).Connected();
      if (!refusing) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(refusing);

    // The body is sent after new connections are refused, and the request already under way must
    // still get a decodable image.
    ASSERT_TRUE(client.Send(body));
    const auto [head, image] = SplitAnswer(client.ReceiveAll(5s));
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    EXPECT_EQ(DecodeQrImage(image).bytes, text);

    // The service must then exit on its own with code 0; Wait would otherwise kill it after 10 s.
    const ExitStatus status = server.Wait(10s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0) << server.StandardError();
  }
}

// With --exit-when-idle the service waits for its last connection to close, however long it stays open, and
// then for the idle time, before it stops and exits 0; it takes new connections until then. (Under socket
// activation the same exit leaves the socket to systemd: tests/packaging/systemd/check-socket-activation.)
TEST(ChartdIdle, ExitsZeroOnceIdleButNotWhileAConnectionIsOpen) {
  // Idle time of 1 s. The 600000 ms deadline keeps the held connection from being dropped by time
  // during the test.
  ChartdProcess server({"--exit-when-idle", "1", "--request-deadline-ms", "600000"});
  ASSERT_TRUE(server.Started()) << server.StandardError();
  std::vector<std::unique_ptr<RawConnection>> held = HoldAnsweredConnections(server.Port(), 1);
  ASSERT_EQ(held.size(), 1u) << server.StandardError();
  std::this_thread::sleep_for(2500ms);  // more than twice the idle time, well inside the connection's time-out
  // The service must still be running and take a new connection, although far more than the idle
  // time has passed.
  EXPECT_EQ(HttpClient().Get(server.Url("/health")).status, 200) << server.StandardError();

  held.clear();
  // Once the last connection closes, the idle time runs out and the service exits; 30 s bounds the
  // wait.
  const ExitStatus status = server.Wait(30s);
  EXPECT_TRUE(status.exited && status.code == 0) << server.StandardError();
  EXPECT_NE(server.StandardError().find("no connection for 1 s, stopping"), std::string::npos)
      << server.StandardError();
}

TEST(ChartdCommandLine, BadOptionsExitTwoWithTheUsage) {
  // Each row is one bad command line, such as an unknown option, a stray argument, a missing or
  // out-of-range value, a malformed address, or a value attached with = where none is taken.
  const std::vector<std::vector<std::string>> rows = {
      {"--bogus"},
      {"extra"},
      {"--threads"},
      {"--threads", "0"},
      {"--threads", "two"},
      {"--listen", "localhost:8707"},
      {"--listen", "127.0.0.1"},
      {"--listen", "127.0.0.1:65536"},
      {"--listen", "[::1]8707"},
      {"--max-connections", "-1"},
      {"--cache-bytes", "32M"},
      {"--request-deadline-ms", "10"},
      {"--access-log=yes"},
      {"--render-threads", "257"},
      {"--render-threads", "-1"},
      {"--render-queue", "0"},
      {"--render-queue-per-client", "many"},
      {"--trust-forwarded-for=yes"},
      {"--exit-when-idle", "0"},
      {"--exit-when-idle", "86401"},
  };
  for (const auto& arguments : rows) {
    SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments.back() : ""));
    const ChartdProcess::Output run = ChartdProcess::Run(arguments);
    EXPECT_TRUE(run.status.exited);
    EXPECT_EQ(run.status.code, 2);
    EXPECT_NE(run.err.find("Usage: vantile-chartd"), std::string::npos) << run.err;
    // The usage goes to standard error only, with nothing on standard output.
    EXPECT_EQ(run.out, "");
  }
}

TEST(ChartdCommandLine, VersionAndHelp) {
  const ChartdProcess::Output version = ChartdProcess::Run({"--version"});
  EXPECT_EQ(version.status.code, 0);
  // VANTILE_VERSION is joined to the neighbouring literals, so the expected line is built at
  // compile time.
  EXPECT_EQ(version.out, "vantile-chartd " VANTILE_VERSION "\n");

  const ChartdProcess::Output help = ChartdProcess::Run({"--help"});
  EXPECT_EQ(help.status.code, 0);
  // The help text must mention each of these options and topics.
  for (const char* option : {"--listen", "--threads", "--max-connections", "--cache-bytes", "--request-deadline-ms",
                             "--access-log", "--exit-when-idle", "--version", "svg", "ETag", "If-None-Match",
                             "/metrics", "socket activation", "Type=notify", "--render-threads",
                             "--render-queue", "--render-queue-per-client", "--trust-forwarded-for"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST(ChartdCommandLine, ListenAddressInUseIsReportedAndIpv6LoopbackServes) {
  ChartdProcess first;
  ASSERT_TRUE(first.Started()) << first.StandardError();
  const std::string address = "127.0.0.1:" + std::to_string(first.Port());
  // A second server on the port the first one holds must exit with code 1 and name the address.
  const ChartdProcess::Output second = ChartdProcess::Run({"--listen", address});
  EXPECT_EQ(second.status.code, 1);
  EXPECT_NE(second.err.find("cannot listen on " + address), std::string::npos) << second.err;

  ChartdProcess v6({"--listen", "[::1]:0"});
  // Skipped, not failed, where [::1] cannot be used for listening.
  if (!v6.Started()) GTEST_SKIP() << "no IPv6 loopback here: " << v6.StandardError();
  EXPECT_TRUE(v6.FirstLine().starts_with("listening on http://[::1]:")) << v6.FirstLine();
  const HttpReply reply = HttpClient().Get("http://[::1]:" + std::to_string(v6.Port()) + "/health");
  EXPECT_EQ(reply.status, 200) << reply.error;
}

TEST(ChartdAccessLog, OneLinePerRequestWithClientBytesEscapedAndCut) {
  ChartdProcess server({"--access-log"});
  ASSERT_TRUE(server.Started()) << server.StandardError();
  EXPECT_EQ(HttpClient().Get(server.Url("/health")).status, 200);
  // A 1000-byte chl without cht gets 400, and its target is long enough to be cut in the log.
  EXPECT_EQ(HttpClient().Get(server.Url("/chart?chl=" + std::string(1000, 'a'))).status, 400);
  RawConnection raw(server.Port());
  // A raw socket sends the UTF-8 and ESC bytes in the target exactly as written.
  ASSERT_TRUE(raw.Send("GET /chart?chl=\xC3\xA9\x1B[31m HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  raw.ReceiveAll(5s);

  // Lines are written when each answer is done; wait (bounded) for all three.
  std::string log;
  // Up to 100 tries, 20 ms apart, until all three lines are in the log.
  for (int attempt = 0; attempt < 100; ++attempt) {
    log = server.StandardError();
    if (log.find("\\x1B") != std::string::npos && log.find("/health") != std::string::npos &&
        log.find("...") != std::string::npos)
      break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(log.find("Z 127.0.0.1:"), std::string::npos) << log;  // UTC time, then the peer
  // /health answers "ok\n", which is 3 bytes.
  EXPECT_NE(log.find(" GET /health 200 3 "), std::string::npos) << log;
  EXPECT_NE(log.find(" GET /chart?chl=\\xC3\\xA9\\x1B[31m 400 "), std::string::npos) << log;
  // No raw ESC byte may reach the log.
  EXPECT_EQ(log.find('\x1B'), std::string::npos);
  const std::size_t cut = log.find("aaa...");
  ASSERT_NE(cut, std::string::npos) << log;
  const std::size_t lineStart = log.rfind('\n', cut) + 1;
  // The line with the cut target must stay under 400 bytes, although the target it logs was over
  // 1000.
  EXPECT_LT(log.find('\n', cut) - lineStart, 400U);
}

}  // namespace
}  // namespace servicetest
