// vantile-chartd's render pool over HTTP, with one render thread: heavy charts queue behind the one under way,
// and what the scheduler promises is seen from outside. The order of events is made by the work itself (a queue
// of heavy charts takes a render thread a good while) and read from the metrics, never from a clock: each test
// waits (bounded) until the metrics show the queue it needs, and asserts order and counts, not times.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/http/ChartdProcess.h"
#include "tests/service/http/HttpClient.h"
#include "tests/service/support/DecodeQr.h"

namespace servicetest {
namespace {

using namespace std::chrono_literals;

// A render thread takes some 5 ms for each (a version 40 symbol at level H), several times that under ASan.
constexpr const char* kOneRenderThread[] = {"--render-threads", "1", "--cache-bytes", "0",
                                            "--request-deadline-ms", "60000"};

std::vector<std::string> Options(std::vector<std::string> more = {}) {
  std::vector<std::string> options(std::begin(kOneRenderThread), std::end(kOneRenderThread));
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// `length` lower-case letters that start with `id` spelled in letters: distinct data of a fixed symbol version.
std::string DistinctData(int id, std::size_t length) {
  std::string data;
  do {
    data += static_cast<char>('a' + id % 26);
    id /= 26;
  } while (id != 0);
  data += 'x';
  while (data.size() < length) data += "the+quick+brown+fox+jumps+";
  data.resize(length);
  return data;
}

// 1000x300 at level H with 1,270 bytes: a version 40 symbol; GIF costs more than PNG, so a GIF is queued after
// every PNG of its client.
std::string HeavyRequest(int id, const std::string& format = "png", const std::string& extraHeaders = "") {
  return "GET /chart?cht=qr&chs=1000x300&chld=H&chof=" + format + "&chl=" + DistinctData(id, 1270) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n";
}

// The value of one series on the metrics page ("name" or "name{label=\"value\"}"); -1 when it is missing.
double Series(const std::string& page, const std::string& series) {
  const std::string line = "\n" + series + " ";
  const std::size_t at = page.find(line);
  return at == std::string::npos ? -1 : std::strtod(page.c_str() + at + line.size(), nullptr);
}

double Scrape(const ChartdProcess& server, const std::string& series) {
  const HttpReply reply = HttpClient().Get(server.Url("/metrics"));
  return reply.status == 200 ? Series("\n" + reply.body, series) : -1;
}

// Reads `value` until it satisfies `done` (bounded: 30 s), and gives its last value.
double WaitUntil(const std::function<double()>& value, const std::function<bool(double)>& done) {
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  double last = value();
  while (!done(last) && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(2ms);
    last = value();
  }
  return last;
}

// Scrapes until `series` satisfies `done` (bounded: 30 s), and gives its last value.
double WaitFor(const ChartdProcess& server, const std::string& series, const std::function<bool(double)>& done) {
  return WaitUntil([&] { return Scrape(server, series); }, done);
}

constexpr const char* kQueueLength = "vantile_chartd_render_queue_length";
constexpr const char* kRenders = "vantile_chartd_renders_total";
constexpr const char* kCancelled = "vantile_chartd_renders_cancelled_total";

// Charts queued so far: those waiting, those taken by a render thread and those dropped.
double QueuedSoFar(const ChartdProcess& server) {
  const std::string page = "\n" + HttpClient().Get(server.Url("/metrics")).body;
  return Series(page, kQueueLength) + Series(page, "vantile_chartd_render_queue_wait_seconds_count") +
         Series(page, kCancelled);
}

// Waits (bounded: 30 s) until `count` charts have been queued.
bool WaitUntilQueued(const ChartdProcess& server, double count) {
  return WaitUntil([&] { return QueuedSoFar(server); }, [count](double queued) { return queued >= count; }) >= count;
}

struct Sent {
  std::unique_ptr<RawConnection> connection;
  bool sent = false;
};

Sent Send(const ChartdProcess& server, const std::string& request, const char* source = nullptr) {
  Sent sent{std::make_unique<RawConnection>(server.Port(), source)};
  sent.sent = sent.connection->Connected() && sent.connection->Send(request);
  return sent;
}

// The final answers on a connection the service closes after them.
std::vector<RawAnswer> Answers(Sent& sent) { return SplitAnswers(sent.connection->ReceiveAll(60s)); }

// The one answer on each connection: the 200s counted, the 503s (which must give `reason`) kept for more checks.
struct Outcomes {
  int answered = 0;
  std::vector<RawAnswer> refused;
};

Outcomes Collect(std::vector<Sent>& sent, const std::string& reason) {
  Outcomes outcomes;
  for (Sent& request : sent) {
    EXPECT_TRUE(request.sent);
    const std::vector<RawAnswer> answers = Answers(request);
    EXPECT_EQ(answers.size(), 1U);
    if (answers.size() != 1) continue;
    const RawAnswer& answer = answers.front();
    if (answer.status == 200) {
      ++outcomes.answered;
      continue;
    }
    EXPECT_EQ(answer.status, 503) << answer.head;
    EXPECT_EQ(answer.body, reason + "\n");
    outcomes.refused.push_back(answer);
  }
  return outcomes;
}

int StatusOf(Sent& sent) {
  const std::vector<RawAnswer> answers = Answers(sent);
  return answers.size() == 1 ? answers.front().status : -static_cast<int>(answers.size());
}

TEST(ChartdRenderPool, ATypicalChartIsAnsweredBeforeTheHeavyOnesQueuedAheadOfIt) {
  ChartdProcess server(Options());
  ASSERT_TRUE(server.Started()) << server.StandardError();
  constexpr int kHeavy = 40;
  std::vector<Sent> heavy;
  for (int i = 0; i < kHeavy; ++i) {
    heavy.push_back(Send(server, HeavyRequest(i)));
    ASSERT_TRUE(heavy.back().sent);
  }
  // One heavy chart under way and at least 20 queued behind it.
  ASSERT_GE(WaitFor(server, kQueueLength, [](double queued) { return queued >= 20; }), 20) << server.StandardError();

  const std::string text = "typical chart from another client";
  Sent typical = Send(server,
                      "GET /chart?cht=qr&chs=300x300&chl=" + FormEncode(text) +
                          " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                      "127.0.0.2");
  ASSERT_TRUE(typical.sent);
  const std::vector<RawAnswer> answer = Answers(typical);
  // Read right after the typical answer: had it waited its turn behind them, none would be left.
  const double heavyStillQueued = Scrape(server, kQueueLength);
  ASSERT_EQ(answer.size(), 1U);
  EXPECT_EQ(answer.front().status, 200) << answer.front().head;
  EXPECT_EQ(DecodeQrImage(answer.front().body).bytes, text);
  EXPECT_GT(heavyStillQueued, 0) << "the typical chart waited for every heavy chart queued before it";

  for (int i = 0; i < kHeavy; ++i) EXPECT_EQ(StatusOf(heavy[i]), 200) << "heavy chart " << i;
  EXPECT_EQ(Scrape(server, kRenders), kHeavy + 1);
  EXPECT_EQ(Scrape(server, kQueueLength), 0);
  EXPECT_GT(Scrape(server, "vantile_chartd_render_queue_wait_seconds_count"), 0);
}

// A burst of heavy charts arrives while the service is stopped, so that all of them are there before the
// first is drawn: past the bound, each gets 503 with Retry-After and the bound's reason.
TEST(ChartdRenderPool, AFullQueueIsAnswered503WithRetryAfter) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string reason;  // the body's line
    std::string label;   // unavailable_total's reason
  };
  const Row rows[] = {
      {"the client's share", {"--render-queue-per-client", "3"},
       "too many charts queued for this client; wait for them before asking for more", "client_queue_full"},
      {"the whole queue", {"--render-queue", "3"}, "too many charts queued; try again later", "queue_full"},
  };
  constexpr int kBurst = 12;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChartdProcess server(Options(row.options));
    ASSERT_TRUE(server.Started()) << server.StandardError();
    server.Signal(SIGSTOP);
    std::vector<Sent> burst;
    for (int i = 0; i < kBurst; ++i) burst.push_back(Send(server, HeavyRequest(i)));
    server.Signal(SIGCONT);
    const Outcomes outcomes = Collect(burst, row.reason);
    for (const RawAnswer& answer : outcomes.refused) {
      EXPECT_NE(answer.head.find("\r\nContent-Type: text/plain; charset=utf-8"), std::string::npos) << answer.head;
      const std::size_t field = answer.head.find("\r\nRetry-After: ");
      ASSERT_NE(field, std::string::npos) << answer.head;
      EXPECT_GE(std::atoi(answer.head.c_str() + field + 15), 1) << answer.head;
    }
    const int answered = outcomes.answered;
    const int refused = static_cast<int>(outcomes.refused.size());
    // The three the bound lets queue, and the one under way if a render thread had taken it by then.
    EXPECT_GE(answered, 3);
    EXPECT_GE(refused, 1);
    EXPECT_EQ(Scrape(server, "vantile_chartd_unavailable_total{reason=\"" + row.label + "\"}"), refused);
    EXPECT_EQ(Scrape(server, kRenders), answered);
  }
}

// Behind a heavy queue of their own client, three clients close once their charts are queued and three
// half-close then: the closed ones are taken off the queue and never drawn; the half-closed ones get their
// charts, and then their connections close.
TEST(ChartdRenderPool, AClientThatClosesWhileQueuedIsNotRenderedAndOneThatHalfClosesIsAnswered) {
  ChartdProcess server(Options({"--render-queue-per-client", "1000"}));
  ASSERT_TRUE(server.Started()) << server.StandardError();
  constexpr int kAhead = 100;
  constexpr int kClosing = 3;
  std::vector<Sent> ahead;
  for (int i = 0; i < kAhead; ++i) {
    ahead.push_back(Send(server, HeavyRequest(i)));
    ASSERT_TRUE(ahead.back().sent);
  }
  ASSERT_TRUE(WaitUntilQueued(server, kAhead)) << server.StandardError();
  int queued = kAhead;
  std::vector<Sent> halfClosed;
  for (int i = 0; i < kClosing; ++i) {
    Sent gone = Send(server, HeavyRequest(100 + i, "gif"));
    ASSERT_TRUE(gone.sent);
    ASSERT_TRUE(WaitUntilQueued(server, ++queued));
    gone.connection->Close();
    halfClosed.push_back(Send(server, HeavyRequest(200 + i, "gif")));
    ASSERT_TRUE(halfClosed.back().sent);
    ASSERT_TRUE(WaitUntilQueued(server, ++queued));
    ASSERT_TRUE(halfClosed.back().connection->EndSending());
  }
  EXPECT_EQ(WaitFor(server, kCancelled, [](double cancelled) { return cancelled >= kClosing; }), kClosing)
      << server.StandardError();

  for (int i = 0; i < kAhead; ++i) EXPECT_EQ(StatusOf(ahead[i]), 200) << "chart " << i;
  for (Sent& sent : halfClosed) {
    const std::vector<RawAnswer> answers = Answers(sent);
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers.front().status, 200);
    EXPECT_EQ(answers.front().head.find("image/gif") != std::string::npos, true) << answers.front().head;
    EXPECT_TRUE(sent.connection->Ended()) << "closed after its answer";
  }
  EXPECT_EQ(Scrape(server, kRenders), kAhead + kClosing) << "every chart but the closed clients'";
  EXPECT_EQ(Scrape(server, kCancelled), kClosing);
  EXPECT_EQ(Scrape(server, kQueueLength), 0);
  EXPECT_EQ(server.StandardError().find("error"), std::string::npos) << server.StandardError();
}

// Behind a balancer the service trusts, clients are told apart by the last X-Forwarded-For entry (the one the
// balancer wrote), so two clients behind one balancer each get their own share of the queue.
TEST(ChartdRenderPool, TrustedForwardedForTellsTheClientsBehindABalancerApart) {
  ChartdProcess server(Options({"--trust-forwarded-for", "--render-queue-per-client", "2"}));
  ASSERT_TRUE(server.Started()) << server.StandardError();
  const std::string clients[] = {"X-Forwarded-For: 198.51.100.7\r\n",
                                 "X-Forwarded-For: 203.0.113.9\r\nX-Forwarded-For: 10.1.1.1, 198.51.100.8\r\n"};
  constexpr int kEach = 8;
  server.Signal(SIGSTOP);
  std::vector<Sent> sent[2];
  for (int i = 0; i < kEach; ++i) {
    for (int c = 0; c < 2; ++c) sent[c].push_back(Send(server, HeavyRequest(c * 100 + i, "png", clients[c])));
  }
  server.Signal(SIGCONT);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(clients[c]);
    const Outcomes outcomes =
        Collect(sent[c], "too many charts queued for this client; wait for them before asking for more");
    EXPECT_GE(outcomes.answered, 2) << "its own two queued";
    EXPECT_GE(outcomes.refused.size(), 1U);
  }
}

// SIGTERM with charts queued: every request gets an answer, its chart or 503 once the grace is over, and the
// service stops cleanly (libmicrohttpd is stopped only once every suspended connection is resumed). The charts
// arrive while the service is held stopped, so that they are all queued within moments of its going on, and
// the grace (the request deadline and 2 s) runs out while it is held stopped again: charts are surely left for
// the 503s.
TEST(ChartdRenderPool, StoppingWithChartsQueuedAnswersEveryOneAndExitsZero) {
  ChartdProcess server(Options({"--request-deadline-ms", "1000"}));
  ASSERT_TRUE(server.Started()) << server.StandardError();
  constexpr int kClients = 4;
  constexpr int kCharts = kClients * 60;
  const std::string sources[kClients] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::vector<Sent> queued;
  server.Signal(SIGSTOP);
  for (int i = 0; i < kCharts; ++i)
    queued.push_back(Send(server, HeavyRequest(i, "gif"), sources[i % kClients].c_str()));
  server.Signal(SIGCONT);
  // Every one of them taken in, or the stop would refuse those still waiting to connect.
  ASSERT_TRUE(WaitUntilQueued(server, kCharts)) << server.StandardError();

  server.Signal(SIGTERM);
  bool refusing = false;  // the service has begun to stop
  for (int attempt = 0; attempt < 1000 && !refusing; ++attempt) {
    refusing = !RawConnection(server.Port()).Connected();
    if (!refusing) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(refusing);
  server.Signal(SIGSTOP);
  std::this_thread::sleep_for(3500ms);  // longer than the grace, with nothing drawn meanwhile
  server.Signal(SIGCONT);

  const Outcomes outcomes = Collect(queued, "the service is stopping; try again later");
  for (const RawAnswer& answer : outcomes.refused)
    EXPECT_NE(answer.head.find("\r\nConnection: close"), std::string::npos) << answer.head;
  EXPECT_GT(outcomes.answered, 0);
  EXPECT_GT(outcomes.refused.size(), 0U);
  const ExitStatus exit = server.Wait(20s);
  EXPECT_TRUE(exit.exited && exit.code == 0) << server.StandardError();
}

}  // namespace
}  // namespace servicetest
