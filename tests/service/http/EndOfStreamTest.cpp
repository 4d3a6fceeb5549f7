// vantile-chartd and a client that ends its sending side (a half-close, as health checkers and `nc -N` do):
// what it sent whole is answered, and its connection is closed at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/service/http/ChartdProcess.h"
#include "tests/service/http/HttpClient.h"

namespace servicetest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The close must follow the half-close within this; a connection left to the request deadline (20 s here)
// takes 200 times as long.
constexpr auto kAtOnce = 100ms;
// Each row is tried up to this many times for the bound, so that one descheduling of the service on a
// loaded machine is not taken for a fault; the answers must be right on every try.
constexpr int kTries = 3;

const std::string kChart = "GET /chart?cht=qr&chs=100x100&chl=end+of+stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// Dear enough (version 15 at level H, about 0.7 ms) to be drawn by a render thread, its connection suspended.
const std::string kPooledChart = "GET /chart?cht=qr&chs=300x300&chld=H&chl=" + std::string(200, 'p') +
                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kCutPost =
    "POST /chart HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
    "Content-Length: 200\r\n\r\ncht=qr&chs=100x100&chl=";

struct Row {
  const char* name;
  std::string bytes;
  std::vector<int> statuses;  // the answers, in order
  bool mayAnswer400 = false;  // bytes that can be no request: a 400 before the close is as good as none
};

const Row kRows[] = {
    {"complete GET", kChart, {200}},
    {"two pipelined GETs", kChart + kHealth, {200, 200}},
    {"a chart drawn by a render thread", kPooledChart, {200}},
    {"a chart drawn by a render thread, then another request", kPooledChart + kHealth, {200, 200}},
    {"HTTP/1.0", "GET /health HTTP/1.0\r\n\r\n", {200}},
    {"a request line alone", "GET /health HTTP/1.1\r\n", {}},
    {"request line and headers without the blank line", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n", {}},
    {"half a request line", "GET /hea", {}},
    {"a whole GET, then half of the next", kHealth + "GET /hea", {200}},
    {"bytes that are no request (a TLS hello)", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), {},
     true},
    {"lines that are no request", "\r\n\r\nhello there\r\n\r\n", {}, true},
    {"a POST whose body is cut short", kCutPost + "cut", {}},
    {"nothing at all", "", {}},
};

struct Outcome {
  std::vector<int> statuses;
  bool closed = false;
  Clock::duration untilClosed{};  // from the moment the service could see the end of stream to its close
};

// Sends the row's bytes and ends the sending side. With `stopped`, the service is stopped (SIGSTOP) until
// both have arrived, so that the bytes and the end of stream wait for its first read together.
Outcome HalfClose(ChartdProcess& server, const Row& row, bool stopped) {
  Outcome outcome;
  if (stopped) server.Signal(SIGSTOP);
  RawConnection client(server.Port());
  const bool sent = client.Connected() && client.Send(row.bytes) && client.EndSending();
  const Clock::time_point from = Clock::now();
  if (stopped) server.Signal(SIGCONT);
  if (!sent) return outcome;
  const std::string received = client.ReceiveAll(2s);
  outcome.untilClosed = Clock::now() - from;
  outcome.closed = client.Ended();
  for (const RawAnswer& answer : SplitAnswers(received)) outcome.statuses.push_back(answer.status);
  return outcome;
}

TEST(ChartdEndOfStream, AHalfClosedConnectionGetsItsAnswersAndIsClosedAtOnce) {
  ChartdProcess server({"--request-deadline-ms", "20000", "--cache-bytes", "0"});
  ASSERT_TRUE(server.Started()) << server.StandardError();
  for (const bool stopped : {false, true}) {
    for (const Row& row : kRows) {
      SCOPED_TRACE(std::string(row.name) + (stopped ? ", the service stopped while it arrives" : ""));
      Clock::duration fastest = Clock::duration::max();
      bool closed = true;
      for (int attempt = 0; attempt < kTries && closed && fastest >= kAtOnce; ++attempt) {
        const Outcome outcome = HalfClose(server, row, stopped);
        closed = outcome.closed;
        EXPECT_TRUE(closed) << "still open after 2 s";
        if (row.mayAnswer400 && outcome.statuses == std::vector<int>{400}) {
          // A 400 for bytes that are no request is fine.
        } else {
          EXPECT_EQ(outcome.statuses, row.statuses);
        }
        if (closed) fastest = std::min(fastest, outcome.untilClosed);
      }
      if (closed) {
        EXPECT_LT(fastest, kAtOnce) << std::chrono::duration_cast<std::chrono::milliseconds>(fastest).count()
                                    << " ms at best of " << kTries;
      }
    }
  }
  // The service answers as before and stops cleanly.
  EXPECT_EQ(HttpClient().Get(server.Url("/health")).status, 200);
  server.Signal(SIGTERM);
  const ExitStatus exit = server.Wait(10s);
  EXPECT_TRUE(exit.exited && exit.code == 0) << server.StandardError();
}

}  // namespace
}  // namespace servicetest
