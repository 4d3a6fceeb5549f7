// vantile-chartd and requests whose framing HTTP/1.1 requires a server to refuse, sent as the test's own
// bytes on raw sockets: each gets its status and its one line of text, with Connection: close, and then the
// connection ends (read to its end: nothing more comes, whatever the client sent after). Well-formed requests
// of every method are still answered, kept alive and pipelined.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/service/http/ChartdProcess.h"
#include "tests/service/http/HttpClient.h"
#include "tests/service/support/DecodeQr.h"

namespace servicetest {
namespace {

using namespace std::chrono_literals;

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kForm = "cht=qr&chs=120x120&chl=framed";
const std::string kPost = "POST /chart HTTP/1.1\r\nHost: 127.0.0.1\r\n";

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A literal's bytes, a NUL inside included.
template <std::size_t N>
std::string Bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

// Header lines of about `bytes` in all.
std::string Padding(std::size_t bytes) {
  std::string lines;
  for (int i = 0; lines.size() < bytes; ++i) lines += "X-Pad-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
  return lines;
}

struct Row {
  const char* name;
  std::string bytes;
  int status;
  std::string line;
  // The access handler refuses it on a later request of a kept-alive connection too. (libmicrohttpd 0.9.75
  // answers the others itself there, before any callback: see HeadGate.cpp.)
  bool later = true;
};

const std::string kBothLengths = "the request has both Content-Length and Transfer-Encoding; send one of them";
const std::string kTwoLengths = "the request has more than one Content-Length; send exactly one";
const std::string kBadLength = "Content-Length must be the body's length in decimal digits";
const std::string kTargetBytes = "the request target holds a space or a control character; send such bytes escaped as %XX";
const std::string kCoding =
    "only the chunked transfer coding is supported; send the body with Content-Length or Transfer-Encoding: chunked";
const std::string kSpaceBeforeColon = "a header name is followed by whitespace before its colon; send Name: value";
const std::string kControlInValue = "a header value holds a control character; values are visible characters, spaces and tabs";
const std::string kTooLarge = "request headers are too large; at most 16384 bytes in 100 fields are accepted";

const Row kRows[] = {
    {"a length beside a transfer coding, and a request smuggled after the chunks",
     kPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n",
     400, kBothLengths},
    {"two different lengths, the shorter first", kPost + "Content-Length: 3\r\nContent-Length: 30\r\n\r\n" + kForm, 400,
     kTwoLengths},
    {"the same length twice", kPost + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 400, kTwoLengths},
    {"a length that is no number", kPost + "Content-Length: 12abc\r\n\r\nabc", 400, kBadLength, false},
    {"a length as a list", kPost + "Content-Length: 3, 3\r\n\r\nabc", 400, kBadLength, false},
    {"a negative length", kPost + "Content-Length: -1\r\n\r\n", 400, kBadLength, false},
    {"a NUL in the target", Bytes("GET /chart?cht=qr&chs=100x100&chl=hi\0x HTTP/1.1\r\nHost: x\r\n\r\n"), 400,
     kTargetBytes},
    {"a space in the target", "GET /health now HTTP/1.1\r\nHost: x\r\n\r\n", 400, kTargetBytes},
    {"an unknown transfer coding", kPost + "Transfer-Encoding: gzip\r\n\r\nabc", 501, kCoding},
    {"an unknown coding before chunked", kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501, kCoding},
    {"chunked twice", kPost + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
     "chunked must be the one transfer coding, given once; send Transfer-Encoding: chunked"},
    {"a transfer coding in HTTP/1.0", "POST /chart HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400,
     "Transfer-Encoding is not allowed in an HTTP/1.0 request; send Content-Length, or use HTTP/1.1"},
    {"HTTP/1.1 without Host", "GET /health HTTP/1.1\r\n\r\n", 400,
     "an HTTP/1.1 request must have a Host header; send Host: and the service's name"},
    {"two Hosts", "GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400,
     "the request has more than one Host header; send exactly one"},
    {"whitespace before the colon of Host", "GET /health HTTP/1.1\r\nHost : x\r\n\r\n", 400, kSpaceBeforeColon},
    {"whitespace before the colon of another header", "GET /health HTTP/1.1\r\nHost: x\r\nX-Y\t: z\r\n\r\n", 400,
     kSpaceBeforeColon},
    {"a bare CR in a value", "GET /health HTTP/1.1\r\nHost: x\rX-Y: z\r\n\r\n", 400, kControlInValue},
    {"a NUL in a value", Bytes("GET /health HTTP/1.1\r\nHost: x\r\nX-Y: a\0b\r\n\r\n"), 400, kControlInValue,
     false},
    {"a header line without a colon", "GET /health HTTP/1.1\r\nHost: x\r\nno colon\r\n\r\n", 400,
     "a header line has no colon; send Name: value", false},
    {"a folded header line", "GET /health HTTP/1.1\r\nHost: x\r\nX-Y: a\r\n b\r\n\r\n", 400,
     "a header line starts with whitespace (a folded line); send each header on one line", false},
    {"HTTP/2.0", "GET /health HTTP/2.0\r\nHost: x\r\n\r\n", 505, "HTTP/2.0 is not supported; send HTTP/1.1 or HTTP/1.0",
     false},
    {"no version", "GET /health HTXP/1.1\r\nHost: x\r\n\r\n", 400,
     "the request line does not end in an HTTP version; send METHOD TARGET HTTP/1.1", false},
    {"a TLS hello on the plain port, refused before it ends", Bytes("\x16\x03\x01\x02\x00\x01\x00\x01\xfc"), 400,
     "the request does not start with a request line; send METHOD TARGET HTTP/1.1", false},
    {"headers past 16 KiB", "GET /health HTTP/1.1\r\nHost: x\r\n" + Padding(20 * 1024) + "\r\n", 431, kTooLarge},
    {"more than 100 header fields", "GET /health HTTP/1.1\r\nHost: x\r\n" + Repeat("A: b\r\n", 100) + "\r\n", 431,
     kTooLarge},
    {"headers past 128 KiB, refused before they end", "GET /health HTTP/1.1\r\nHost: x\r\n" + Padding(140 * 1024), 431,
     kTooLarge, false},
    {"a 40 KiB request line, refused before it ends", "GET /health?pad=" + std::string(40 * 1024, 'x'), 414,
     "request line is too long; at most 32768 bytes are accepted (send long data as a POST body)", false},
    {"a body announced past 64 KiB", kPost + "Content-Length: 100000\r\n\r\n", 413,
     "request body is too large; at most 65536 bytes are accepted"},
};

// Sends `bytes` and reads to the end of the connection: the answers, and whether the service ended it.
std::vector<RawAnswer> SendAndReadToTheEnd(int port, const std::string& bytes, bool& ended) {
  RawConnection client(port);
  EXPECT_TRUE(client.Connected() && client.Send(bytes));
  const std::string received = client.ReceiveAll(10s);
  ended = client.Ended();
  return SplitAnswers(received);
}

void ExpectRefusal(const RawAnswer& answer, const Row& row) {
  EXPECT_EQ(answer.status, row.status) << answer.head;
  EXPECT_EQ(answer.body, row.line + "\n");
  EXPECT_NE(answer.head.find("\r\nConnection: close"), std::string::npos) << answer.head;
  EXPECT_NE(answer.head.find("\r\nContent-Type: text/plain; charset=utf-8"), std::string::npos) << answer.head;
}

class ChartdFraming : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ChartdProcess>(); }
  static void TearDownTestSuite() {
    server_->Signal(SIGTERM);
    const ExitStatus status = server_->Wait(10s);
    EXPECT_TRUE(status.exited && status.code == 0) << server_->StandardError();
    server_.reset();
  }
  void SetUp() override { ASSERT_TRUE(server_->Started()) << server_->StandardError(); }
  static inline std::unique_ptr<ChartdProcess> server_;
};

TEST_F(ChartdFraming, EachFaultIsAnsweredWithItsLineAndEndsTheConnection) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    bool ended = false;
    const std::vector<RawAnswer> answers = SendAndReadToTheEnd(server_->Port(), row.bytes, ended);
    ASSERT_EQ(answers.size(), 1U) << "one answer, and nothing after it";
    ExpectRefusal(answers.front(), row);
    EXPECT_TRUE(ended);
  }
  EXPECT_EQ(server_->StandardError().find("libmicrohttpd"), std::string::npos) << server_->StandardError();
}

TEST_F(ChartdFraming, ALaterRequestOnAKeptAliveConnectionIsRefusedTheSameWay) {
  for (const Row& row : kRows) {
    if (!row.later) continue;
    SCOPED_TRACE(row.name);
    bool ended = false;
    const std::vector<RawAnswer> answers = SendAndReadToTheEnd(server_->Port(), kHealth + row.bytes, ended);
    ASSERT_EQ(answers.size(), 2U);
    EXPECT_EQ(answers.front().status, 200);
    ExpectRefusal(answers.back(), row);
    EXPECT_TRUE(ended);
  }
}

TEST_F(ChartdFraming, WellFormedRequestsOfEveryMethodAreAnsweredKeptAliveAndPipelined) {
  char rest[16];
  std::snprintf(rest, sizeof rest, "%zx", kForm.size() - 5);  // a chunk's size is in hexadecimal
  const std::string chunked = "5\r\ncht=q\r\n" + std::string(rest) + "\r\n" + kForm.substr(5) + "\r\n0\r\n\r\n";
  const std::string chart = "/chart?" + kForm;
  // One connection, every request sent at once; the last one asks to close. (HEAD is left out: only its
  // method tells that its answer has no body, and ChartdTest sends it pipelined.)
  const std::string pipelined =
      kHealth + kPost + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(kForm.size()) + "\r\n\r\n" + kForm + kPost + "Transfer-Encoding: chunked\r\n\r\n" + chunked +
      "PUT " + chart + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n" +
      "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n" +
      "GET http://127.0.0.1" + chart + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  bool ended = false;
  const std::vector<RawAnswer> answers = SendAndReadToTheEnd(server_->Port(), pipelined, ended);
  std::vector<int> statuses;
  for (const RawAnswer& answer : answers) statuses.push_back(answer.status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 200, 405, 404, 200}));
  EXPECT_TRUE(ended);
  ASSERT_EQ(answers.size(), 6U);
  for (const std::size_t image : {1, 2, 5}) EXPECT_EQ(DecodeQrImage(answers[image].body).bytes, "framed") << image;
  EXPECT_NE(answers[3].head.find("\r\nAllow: GET, HEAD, POST"), std::string::npos) << answers[3].head;

  // First requests the way other clients frame them, each on a connection of its own.
  const std::string clientRows[] = {
      "GET /health HTTP/1.0\r\n\r\n",                             // HTTP/1.0 needs no Host
      "\r\n\r\nGET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",  // empty lines before it
      "GET /health HTTP/1.1\nHost: x\nConnection: close\n\n",     // bare LF line ends
      "GET /health HTTP/1.2\r\nHost: x\r\nConnection: close\r\n\r\n",  // a later 1.x is read as 1.1
      "GET /health HTTP/1.1\r\nhost:x\r\nX-Empty:\r\nConnection: close\r\n\r\n",
  };
  for (const std::string& bytes : clientRows) {
    SCOPED_TRACE(bytes);
    const std::vector<RawAnswer> one = SendAndReadToTheEnd(server_->Port(), bytes, ended);
    ASSERT_EQ(one.size(), 1U);
    EXPECT_EQ(one.front().status, 200);
    EXPECT_EQ(one.front().body, "ok\n");
    EXPECT_TRUE(ended);
  }

  // A whole request that comes a byte at a time still gets through.
  RawConnection trickled(server_->Port());
  for (const char c : kHealth) ASSERT_TRUE(trickled.Send(std::string(1, c)));
  EXPECT_TRUE(trickled.ReceiveUntil("ok\n", 5s).starts_with("HTTP/1.1 200"));
}

// A multipart form (curl -F) is refused with the way to send the same keys; the connection stays open.
TEST_F(ChartdFraming, AMultipartFormIsRefused415WithTheFormThatIsRead) {
  const std::string body = "--XX\r\nContent-Disposition: form-data; name=\"cht\"\r\n\r\nqr\r\n--XX--\r\n";
  RawConnection client(server_->Port());
  ASSERT_TRUE(client.Send(kPost + "Content-Type: multipart/form-data; boundary=XX\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body + kHealth));
  const std::vector<RawAnswer> answers = SplitAnswers(client.ReceiveUntil("ok\n", 5s));
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[0].status, 415);
  EXPECT_EQ(answers[0].body,
            "a multipart body is not read; send the keys as an application/x-www-form-urlencoded body "
            "(curl --data-urlencode, not -F)\n");
  EXPECT_EQ(answers[1].status, 200);
}

}  // namespace
}  // namespace servicetest
