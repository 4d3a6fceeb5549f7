/*
 * Drives chart::DownloadToStream against loopback HTTP servers and silent sockets to pin down how
 * each kind of download ends. The stream gets the body from its start, whatever the status. A
 * broken-off answer keeps the bytes so far. Time-outs, refusals and the redirect limit come back
 * in the DownloadResult rather than as exceptions. An over-large body and a failing stream write
 * throw base::StreamError. File addresses and other non-HTTP schemes are neither read nor
 * connected to.
 */
#include "chart/DownloadToStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Error.h"
#include "tests/chart/ChartTesting.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SilentSocket.h"

namespace {

using namespace std::chrono_literals;
using charttesting::Pattern;
using charttesting::Limits;
using charttesting::Reply;
using charttesting::ScopedEnv;
using charttesting::Text;
using testsupport::AlwaysReply;
using testsupport::HttpReply;
using testsupport::LoopbackHttpServer;
using testsupport::SilentSocket;


class DownloadToStreamTest : public ::testing::Test {
 protected:
  ScopedEnv noProxy_{"no_proxy", "127.0.0.1"};
};

TEST_F(DownloadToStreamTest, BodyOfSeveralPiecesArrivesWholeAndInOrder) {
  // 3 × 1,048,576 + 524,288 = 3,670,016 bytes; Pattern makes a misplaced or repeated piece change
  // the compared text.
  const std::string body = Pattern(3 * (1 << 20) + (1 << 19));  // 3.5 MiB: more than three 1 MiB pieces
  LoopbackHttpServer server(AlwaysReply(Reply(200, body)));
  base::MemoryStream stream;
  chart::DownloadToStream(server.Url("/big"), stream, Limits());
  ASSERT_EQ(stream.Size(), body.size());
  // Comparing inside EXPECT_TRUE prints no body on failure, where EXPECT_EQ would print two
  // strings of 3.5 MiB.
  EXPECT_TRUE(Text(stream) == body);
}

// An error page is a body like any other: the result is complete with empty failure text, and the
// status is only reported.
TEST_F(DownloadToStreamTest, BodyIsDeliveredWhateverTheStatus) {
  for (const int status : {404, 500, 503}) {
    SCOPED_TRACE(status);
    const std::string body = "<html>error " + std::to_string(status) + "</html>";
    LoopbackHttpServer server(AlwaysReply(Reply(status, body)));
    base::MemoryStream stream;
    const chart::DownloadResult result = chart::DownloadToStream(server.Url("/chart"), stream, Limits());
    EXPECT_EQ(Text(stream), body);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.failure, "");
    EXPECT_EQ(result.status, status);
    EXPECT_FALSE(result.refused);
  }
}

// The stream is written from its start and never cut, though the window's fresh stream has no bytes to keep.
// A body announced larger than what then arrives must not leave a tail of zeros either.
TEST_F(DownloadToStreamTest, WritesFromTheStartWithoutTruncating) {
  struct Case {
    const char* what;
    std::string before, body;
    std::size_t closeAfter;
    std::string expected;
  };
  const std::string longBody = Pattern(100'000);
  // First case: "abc" overwrites the first 3 of 10 old bytes, leaving abc3456789 with the position
  // at 3. Third case: closeAfter 4 ends the body inside the old bytes, so old bytes 4 to 9 remain.
  // Fourth: at 50,000 every old byte has been overwritten.
  const Case cases[] = {
      {"shorter body", "0123456789", "abc", std::string::npos, "abc3456789"},
      {"longer body", "01", "abcdef", std::string::npos, "abcdef"},
      {"long body broken off inside the old bytes", "0123456789", longBody, 4, longBody.substr(0, 4) + "456789"},
      {"long body broken off past the old bytes", "0123456789", longBody, 50'000, longBody.substr(0, 50'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = Reply(200, c.body);
    reply.closeAfter = c.closeAfter;
    LoopbackHttpServer server(AlwaysReply(reply));
    base::MemoryStream stream;
    stream.WriteBuffer(c.before.data(), c.before.size());
    chart::DownloadToStream(server.Url("/"), stream, Limits());
    EXPECT_EQ(Text(stream), c.expected);
    // The position ends after the bytes actually written, the smaller of body size and break
    // point; std::string::npos means the whole body was sent.
    EXPECT_EQ(stream.Position(), std::min(c.body.size(), c.closeAfter));
  }
}

// With its accept queue full, a listening socket drops further connection attempts unanswered, as a host
// behind a silent firewall does: only the connect time-out ends the wait.
TEST_F(DownloadToStreamTest, UnansweredConnectEndsAtTheConnectTimeOut) {
  const SilentSocket full(true, 0);
  std::vector<SilentSocket> fillers;
  // The fillers connect first, so the download's own attempt finds the accept queue of full
  // already taken.
  for (int i = 0; i < 3; ++i) {
    fillers.emplace_back(false);
    fillers.back().ConnectTo(full);
  }
  chart::DownloadLimits limits = Limits(60s);  // the stall time-out must not be what ends it
  limits.connectTimeout = 500ms;
  base::MemoryStream stream;
  chart::DownloadResult result;
  // A connect time-out comes back through result; nothing is thrown.
  EXPECT_NO_THROW(result = chart::DownloadToStream(full.Address("http"), stream, limits));
  EXPECT_TRUE(stream.Empty());
  EXPECT_FALSE(result.complete);
  // libcurl words it in one of a few ways, as its timer or its connect check notices first.
  EXPECT_TRUE(result.failure.find("Timeout was reached") != std::string::npos ||
              result.failure == "Connection timeout after 500 ms")
      << result.failure;
  EXPECT_FALSE(result.refused) << "nobody refused; nobody answered";
}

TEST_F(DownloadToStreamTest, BrokenOffBodyKeepsTheBytesSoFar) {
  const std::string body = Pattern(200'000);
  struct Case {
    const char* what;
    std::size_t stallAfter, closeAfter, kept;
  };
  // stallAfter leaves the connection open and silent after that many body bytes, to be ended by
  // the 300 ms stall time-out; closeAfter ends it at that point instead. At 0 the status line has
  // gone out but no body byte has.
  const Case cases[] = {
      {"stalls mid-body", 70'000, std::string::npos, 70'000},
      {"stalls before the body", 0, std::string::npos, 0},
      {"closes mid-body", std::string::npos, 70'000, 70'000},
      {"closes before the body", std::string::npos, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = Reply(200, body);
    reply.stallAfter = c.stallAfter;
    reply.closeAfter = c.closeAfter;
    LoopbackHttpServer server(AlwaysReply(reply));
    base::MemoryStream stream;
    chart::DownloadResult result;
    EXPECT_NO_THROW(result = chart::DownloadToStream(server.Url("/chart"), stream, Limits(300ms)));
    EXPECT_EQ(Text(stream), body.substr(0, c.kept));
    EXPECT_FALSE(result.complete);
    EXPECT_NE(result.failure, "");
    // The status arrived before the break, so it is reported even though the result is incomplete.
    EXPECT_EQ(result.status, 200);
    EXPECT_FALSE(result.refused);
  }
}

// Refused is what the window starts a service of its own for: on 127.0.0.1, and on every address localhost
// names.
TEST_F(DownloadToStreamTest, RefusedConnectionLeavesTheStreamEmptyAndSaysRefused) {
  const SilentSocket closed(false);
  // localhost is asked for by name as well, so the refused flag must still be set when the host
  // goes through name lookup.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    base::MemoryStream stream;
    chart::DownloadResult result;
    const std::string address = "http://" + std::string(host) + ":" + std::to_string(closed.Port()) + "/chart";
    EXPECT_NO_THROW(result = chart::DownloadToStream(address, stream, Limits()));
    EXPECT_TRUE(stream.Empty());
    EXPECT_FALSE(result.complete);
    EXPECT_NE(result.failure.find("Failed to connect to " + std::string(host)), std::string::npos) << result.failure;
    EXPECT_TRUE(result.refused);
    // Status 0: no answer was ever read.
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(DownloadToStreamTest, SilentServerEndsAtTheStallTimeOut) {
  const SilentSocket silent(true);
  base::MemoryStream stream;
  chart::DownloadResult result;
  EXPECT_NO_THROW(result = chart::DownloadToStream(silent.Address("http"), stream, Limits(300ms)));
  EXPECT_TRUE(stream.Empty());
  EXPECT_EQ(result.failure, "No data arrived for 300 ms");
  EXPECT_FALSE(result.refused);
  EXPECT_EQ(result.status, 0);
  // Shows that a connection was accepted, so the stall time-out, not the connect one, ended the
  // wait.
  EXPECT_TRUE(silent.SomeoneConnected());
}

TEST_F(DownloadToStreamTest, FollowsARedirectToAnotherServer) {
  LoopbackHttpServer target(AlwaysReply(Reply(200, "the image")));
  HttpReply moved = Reply(302, "moved");
  // The Location is an absolute address on a second loopback server, on another port than the
  // first.
  moved.headers = {{"Location", target.Url("/elsewhere?chs=1x1")}};
  LoopbackHttpServer first(AlwaysReply(moved));

  base::MemoryStream stream;
  chart::DownloadToStream(first.Url("/chart"), stream, Limits());
  EXPECT_EQ(Text(stream), "the image");
  ASSERT_EQ(target.Requests().size(), 1u);
  // The query of the redirect target arrives unchanged.
  EXPECT_EQ(target.Requests()[0].target, "/elsewhere?chs=1x1");
}

TEST_F(DownloadToStreamTest, RedirectsStopAfterTheLimit) {
  std::string self;
  // The reply points back at the server's own address, captured by reference because the port is
  // known only once the server exists; self is set before the first request is made.
  LoopbackHttpServer loop([&self](const testsupport::HttpRequest&) {
    HttpReply reply = Reply(302, "again");
    reply.headers = {{"Location", self}};
    return reply;
  });
  self = loop.Url("/again");
  chart::DownloadLimits limits = Limits();
  limits.maxRedirects = 3;
  base::MemoryStream stream;
  // Running out of redirects throws nothing, and no 302 body is written to the stream.
  EXPECT_NO_THROW(chart::DownloadToStream(self, stream, limits));
  EXPECT_TRUE(stream.Empty());
  EXPECT_EQ(loop.Requests().size(), 4u) << "the first request and three redirects";
}

TEST_F(DownloadToStreamTest, FileAddressesAreNeverRead) {
  HttpReply moved = Reply(302, "moved");
  // A redirect to a file address is not followed: nothing reaches the stream and nothing is
  // thrown.
  moved.headers = {{"Location", "file:///etc/passwd"}};
  LoopbackHttpServer server(AlwaysReply(moved));
  base::MemoryStream redirected;
  EXPECT_NO_THROW(chart::DownloadToStream(server.Url("/chart"), redirected, Limits()));
  EXPECT_TRUE(redirected.Empty()) << Text(redirected);

  base::MemoryStream direct;
  // Asked for directly, a file address yields nothing either.
  EXPECT_NO_THROW(chart::DownloadToStream("file:///etc/passwd", direct, Limits()));
  EXPECT_TRUE(direct.Empty()) << Text(direct);
}

// libcurl would follow a redirect to ftp on its own, and speaks many more schemes when asked directly; not
// even a connection may be made for them.
TEST_F(DownloadToStreamTest, OtherSchemesAreNotEvenConnectedTo) {
  for (const char* scheme : {"ftp", "dict", "gopher", "telnet", "imap"}) {
    SCOPED_TRACE(scheme);
    // A fresh listener for each scheme, so a connection left from an earlier scheme cannot count.
    const SilentSocket listener(true);
    HttpReply moved = Reply(302, "moved");
    moved.headers = {{"Location", listener.Address(scheme)}};
    LoopbackHttpServer server(AlwaysReply(moved));
    base::MemoryStream stream;
    EXPECT_NO_THROW(chart::DownloadToStream(server.Url("/chart"), stream, Limits()));
    EXPECT_FALSE(listener.SomeoneConnected()) << "followed the redirect";
    EXPECT_NO_THROW(chart::DownloadToStream(listener.Address(scheme), stream, Limits()));
    EXPECT_FALSE(listener.SomeoneConnected()) << "fetched the address";
    EXPECT_TRUE(stream.Empty());
  }
}

TEST_F(DownloadToStreamTest, BodyOverTheCapIsAFailedWrite) {
  struct Case {
    const char* what;
    std::size_t cap, bodySize;
    bool announced;  // with a Content-Length, so the answer can be refused before it is read
    const char* message;
  };
  // The message gives the cap in bytes, and 1 << 20 = 1,048,576 bytes is worded as 1 MiB. The
  // announced case sends a Content-Length; the others let the body run on until the connection
  // closes.
  const Case cases[] = {
      {"announced", 1000, 1001, true, "The chart answer is too large: more than 1000 bytes"},
      {"ends with the connection", 1000, 5000, false, "The chart answer is too large: more than 1000 bytes"},
      {"in MiB", 1 << 20, (1 << 20) + 1, false, "The chart answer is too large: more than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = Reply(200, Pattern(c.bodySize));
    reply.sendContentLength = c.announced;
    LoopbackHttpServer server(AlwaysReply(reply));
    chart::DownloadLimits limits = Limits();
    limits.maxBody = c.cap;
    base::MemoryStream stream;
    try {
      chart::DownloadToStream(server.Url("/chart"), stream, limits);
      ADD_FAILURE() << "no error";
    } catch (const base::StreamError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // Bytes written before the cap was passed may stay, but never more than the cap.
    EXPECT_LE(stream.Size(), c.cap);

    // The same reply cut to exactly the cap must download whole, so the check is "more than", not
    // "at least".
    reply.body.resize(c.cap);  // exactly at the cap is fine
    LoopbackHttpServer atCap(AlwaysReply(reply));
    base::MemoryStream whole;
    EXPECT_NO_THROW(chart::DownloadToStream(atCap.Url("/chart"), whole, limits));
    EXPECT_EQ(whole.Size(), c.cap);
  }
}

TEST_F(DownloadToStreamTest, FailedStreamWriteReachesTheCallerUnchanged) {
  LoopbackHttpServer server(AlwaysReply(Reply(200, Pattern(5000))));
  // The stream is limited to 1000 bytes, so the 5000-byte body fails in the stream's own write;
  // its message must reach the caller, not a message of the download's.
  base::MemoryStream stream(1000);
  try {
    chart::DownloadToStream(server.Url("/chart"), stream, Limits());
    ADD_FAILURE() << "no error";
  } catch (const base::StreamError& error) {
    EXPECT_NE(std::string(error.what()).find("limited to 1000 bytes"), std::string::npos) << error.what();
  }
}

// Two calls with the same address make two requests: no earlier answer is reused.
TEST_F(DownloadToStreamTest, EveryCallGoesToTheNetwork) {
  LoopbackHttpServer server(AlwaysReply(Reply(200, "fresh")));
  for (int call = 0; call < 2; ++call) {
    base::MemoryStream stream;
    chart::DownloadToStream(server.Url("/chart?chs=300x300"), stream, Limits());
    EXPECT_EQ(Text(stream), "fresh");
  }
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(DownloadToStreamTest, UsesTheProxyFromTheEnvironment) {
  LoopbackHttpServer proxy(AlwaysReply(Reply(200, "via the proxy")));
  // proxy.Url("") gives the server's base address; the download must take http_proxy from the
  // environment.
  ScopedEnv httpProxy("http_proxy", proxy.Url("").c_str());
  base::MemoryStream stream;
  chart::DownloadToStream("http://chart.vantile.example/chart?chs=1x1", stream, Limits());
  EXPECT_EQ(Text(stream), "via the proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  // Through a proxy the request target is the full absolute address, and the chart host itself is
  // never contacted.
  EXPECT_EQ(proxy.Requests()[0].target, "http://chart.vantile.example/chart?chs=1x1");
}

}  // namespace
