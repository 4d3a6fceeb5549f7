// vantile-chartd's /metrics, read by the Prometheus client library for Python (Debian's
// python3-prometheus-client), not by the prometheus-cpp that wrote it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/http/ChartdProcess.h"
#include "tests/service/http/HttpClient.h"
#include "tests/service/support/RunProgram.h"

namespace servicetest {
namespace {

using namespace std::chrono_literals;

// Prints "family NAME TYPE" for each family and "sample NAME LABELS VALUE" for each sample, tab-separated,
// labels as k=v sorted by name and joined by commas. The parser raises on anything the format does not allow.
constexpr const char* kReader = R"(
import sys
from prometheus_client.parser import text_string_to_metric_families
for family in text_string_to_metric_families(sys.stdin.read()):
    print("family\t%s\t%s" % (family.name, family.type))
    for sample in family.samples:
        labels = ",".join("%s=%s" % item for item in sorted(sample.labels.items()))
        print("sample\t%s\t%s\t%r" % (sample.name, labels, sample.value))
)";

struct Metrics {
  std::string error;                           // why the page could not be read; empty when it was
  std::map<std::string, std::string> types;    // family name -> type
  std::map<std::string, double> samples;       // "name{labels}" -> value
  double operator[](const std::string& series) const {
    const auto found = samples.find(series);
    return found == samples.end() ? -1 : found->second;
  }
};

Metrics Parse(const std::string& page) {
  Metrics metrics;
  const ProgramRun run = RunProgram({"/usr/bin/python3", "-c", kReader}, page);
  if (run.exitCode != 0) {
    metrics.error = "the Python parser refused the page: " + run.err;
    return metrics;
  }
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.size() == 3 && fields[0] == "family") metrics.types[fields[1]] = fields[2];
    if (fields.size() == 4 && fields[0] == "sample")
      metrics.samples[fields[1] + "{" + fields[2] + "}"] = std::strtod(fields[3].c_str(), nullptr);
  }
  return metrics;
}

Metrics Scrape(HttpClient& client, const ChartdProcess& server) {
  const HttpReply reply = client.Get(server.Url("/metrics"));
  if (!reply.ok || reply.status != 200) return Metrics{"GET /metrics: " + reply.error + reply.body, {}, {}};
  if (!reply.Header("content-type").starts_with("text/plain; version=0.0.4"))
    return Metrics{"content type " + reply.Header("content-type"), {}, {}};
  return Parse(reply.body);
}

std::string Requests(int code, const std::string& format) {
  return "vantile_chartd_requests_total{code=" + std::to_string(code) + ",format=" + format + "}";
}

// Waits (bounded) until `series` reads `value`; the service notices closed connections on its own threads.
double Eventually(HttpClient& client, const ChartdProcess& server, const std::string& series, double value) {
  double seen = -1;
  const auto giveUp = std::chrono::steady_clock::now() + 5s;
  do {
    seen = Scrape(client, server)[series];
    if (seen != value) std::this_thread::sleep_for(20ms);
  } while (seen != value && std::chrono::steady_clock::now() < giveUp);
  return seen;
}

TEST(ChartdMetrics, EveryFamilyIsThereFromTheStartAndCountsWhatWasSent) {
  ChartdProcess server;
  ASSERT_TRUE(server.Started()) << server.StandardError();
  // One keep-alive connection for everything: each request is recorded before the next one is read.
  HttpClient client;
  const Metrics before = Scrape(client, server);
  ASSERT_EQ(before.error, "");

  const std::map<std::string, std::string> families = {
      {"vantile_chartd_requests", "counter"},
      {"vantile_chartd_request_duration_seconds", "histogram"},
      {"vantile_chartd_requests_in_flight", "gauge"},
      {"vantile_chartd_open_connections", "gauge"},
      {"vantile_chartd_connections_refused", "counter"},
      {"vantile_chartd_slow_clients_dropped", "counter"},
      {"vantile_chartd_idle_closed", "counter"},
      {"vantile_chartd_cache_hits", "counter"},
      {"vantile_chartd_cache_misses", "counter"},
      {"vantile_chartd_cache_bytes", "gauge"},
      {"vantile_chartd_cache_entries", "gauge"},
      {"vantile_chartd_build_info", "gauge"},
      {"vantile_chartd_render_queue_length", "gauge"},
      {"vantile_chartd_render_queue_wait_seconds", "histogram"},
      {"vantile_chartd_renders", "counter"},
      {"vantile_chartd_renders_cancelled", "counter"},
      {"vantile_chartd_unavailable", "counter"},
  };
  for (const auto& [name, type] : families) {
    EXPECT_EQ(before.types.count(name) ? before.types.at(name) : "", type) << name;
  }
  for (const std::string& series :
       {Requests(200, "png"), Requests(200, "svg"), Requests(304, "gif"), Requests(400, "png"), Requests(404, "none"),
        Requests(415, "none"), Requests(431, "none"), Requests(501, "none"), Requests(503, "none"), Requests(505, "none"), std::string("vantile_chartd_connections_refused_total{}"),
        std::string("vantile_chartd_slow_clients_dropped_total{}"), std::string("vantile_chartd_idle_closed_total{}"),
        std::string("vantile_chartd_cache_hits_total{}"),
        std::string("vantile_chartd_cache_entries{}"), std::string("vantile_chartd_request_duration_seconds_count{}"),
        std::string("vantile_chartd_render_queue_length{}"), std::string("vantile_chartd_renders_total{}"),
        std::string("vantile_chartd_renders_cancelled_total{}"),
        std::string("vantile_chartd_render_queue_wait_seconds_count{}"),
        std::string("vantile_chartd_unavailable_total{reason=connection_limit}"),
        std::string("vantile_chartd_unavailable_total{reason=client_queue_full}"),
        std::string("vantile_chartd_unavailable_total{reason=queue_full}"),
        std::string("vantile_chartd_unavailable_total{reason=stopping}")})
    EXPECT_EQ(before[series], 0) << series;
  EXPECT_EQ(before["vantile_chartd_requests_in_flight{}"], 1) << "the scrape itself";
  EXPECT_EQ(before["vantile_chartd_open_connections{}"], 1);
  bool versioned = false;
  for (const auto& [series, value] : before.samples)
    versioned = versioned || (series.starts_with("vantile_chartd_build_info{") &&
                              series.find("version=" VANTILE_VERSION) != std::string::npos && value == 1);
  EXPECT_TRUE(versioned) << "build_info with the version";

  const std::string chart = "/chart?chs=200x200&cht=qr&chl=counted";
  const HttpReply svg = client.Get(server.Url(chart + "&chof=svg"));
  const std::string tag = svg.Header("etag");
  struct Sent {
    std::string method, target, ifNoneMatch;
    long status;
  };
  const Sent sent[] = {
      {"GET", chart, "", 200},                              // cache miss
      {"GET", chart, "", 200},                              // hit
      {"HEAD", chart + "&chld=M", "", 200},                 // miss
      {"GET", chart + "&chof=svg", "", 200},                // hit (after the one above)
      {"GET", chart + "&chof=svg", tag, 304},               // decided before the cache
      {"GET", "/chart?chs=10x10&cht=qr&chl=counted", "", 400},  // a png that cannot be made: miss
      {"GET", "/chart?chs=10x10&cht=qr", "", 400},           // no chart at all
      {"GET", "/elsewhere", "", 404},
      {"PUT", chart, "", 405},
      {"GET", "/health", "", 200},
  };
  for (const Sent& request : sent) {
    const HttpReply reply = request.ifNoneMatch.empty()
                                ? client.Request(request.method, server.Url(request.target))
                                : client.Request(request.method, server.Url(request.target),
                                                 {"If-None-Match: " + request.ifNoneMatch});
    ASSERT_EQ(reply.status, request.status) << request.method << " " << request.target << reply.error;
  }
  const Metrics after = Scrape(client, server);
  ASSERT_EQ(after.error, "");

  // Every series of requests_total moved by exactly what was sent: the SVG fetched for its tag and the
  // first scrape count too.
  const std::map<std::string, double> moved = {
      {Requests(200, "png"), 3}, {Requests(200, "svg"), 2}, {Requests(304, "svg"), 1}, {Requests(400, "png"), 1},
      {Requests(400, "none"), 1}, {Requests(404, "none"), 1}, {Requests(405, "none"), 1}, {Requests(200, "none"), 2},
  };
  double total = 0;
  for (const auto& [series, value] : after.samples) {
    if (!series.starts_with("vantile_chartd_requests_total{")) continue;
    const double expected = moved.count(series) ? moved.at(series) : 0;
    EXPECT_EQ(value - std::max(0.0, before[series]), expected) << series;
    total += expected;
  }
  EXPECT_EQ(after["vantile_chartd_request_duration_seconds_count{}"], total);
  EXPECT_GT(after["vantile_chartd_request_duration_seconds_sum{}"], 0);

  // The buckets are cumulative, from 100 us to 10 s, and the last holds every request.
  std::vector<std::pair<double, double>> buckets;  // le, count
  for (const auto& [series, value] : after.samples) {
    const std::string prefix = "vantile_chartd_request_duration_seconds_bucket{le=";
    if (series.starts_with(prefix)) buckets.emplace_back(std::strtod(series.c_str() + prefix.size(), nullptr), value);
  }
  std::sort(buckets.begin(), buckets.end());
  ASSERT_GE(buckets.size(), 3u);
  EXPECT_EQ(buckets.front().first, 0.0001);
  EXPECT_EQ(buckets[buckets.size() - 2].first, 10);
  EXPECT_EQ(buckets.back().first, std::numeric_limits<double>::infinity());
  EXPECT_EQ(buckets.back().second, total);
  for (std::size_t i = 1; i < buckets.size(); ++i) EXPECT_LE(buckets[i - 1].second, buckets[i].second) << i;

  // Every cache miss but the 400 found by the parser is drawn: the SVG, the two PNG misses and the PNG too
  // small for its data.
  EXPECT_EQ(after["vantile_chartd_renders_total{}"], 4);
  EXPECT_EQ(after["vantile_chartd_cache_hits_total{}"], 2);
  EXPECT_EQ(after["vantile_chartd_cache_misses_total{}"], 4);
  EXPECT_EQ(after["vantile_chartd_cache_entries{}"], 3);
  EXPECT_GT(after["vantile_chartd_cache_bytes{}"], 0);
  EXPECT_EQ(after["vantile_chartd_requests_in_flight{}"], 1);

  // Connections count while they are open, and the gauge returns to its idle value once they close.
  {
    const auto held = HoldAnsweredConnections(server.Port(), 3);
    ASSERT_EQ(held.size(), 3u);
    EXPECT_EQ(Scrape(client, server)["vantile_chartd_open_connections{}"], 4);
  }
  EXPECT_EQ(Eventually(client, server, "vantile_chartd_open_connections{}", 1), 1);
  EXPECT_EQ(Scrape(client, server)["vantile_chartd_requests_in_flight{}"], 1);
}

// Scrapes on a connection of their own, until `done` says the page shows what is looked for (bounded).
// `refusals` counts the scrapes answered 503.
template <typename Done>
Metrics ScrapeUntil(const ChartdProcess& server, Done done, int* refusals = nullptr) {
  Metrics metrics;
  const auto giveUp = std::chrono::steady_clock::now() + 5s;
  for (int attempt = 0; attempt == 0 || (!done(metrics) && std::chrono::steady_clock::now() < giveUp); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(20ms);
    const HttpReply reply = HttpClient().Get(server.Url("/metrics"));
    if (reply.status == 503 && refusals != nullptr) ++*refusals;
    metrics = reply.status == 200 ? Parse(reply.body) : Metrics{"status " + std::to_string(reply.status), {}, {}};
  }
  return metrics;
}

// A connection the service closes for the request deadline is a slow client when it had begun a request, or
// had sent nothing at all since it opened; a kept-alive connection that sent nothing after its answer is idle.
TEST(ChartdMetrics, AnIdleKeepAliveCloseIsNoSlowClientButASlowRequestIs) {
  ChartdProcess server({"--request-deadline-ms", "300"});
  ASSERT_TRUE(server.Started()) << server.StandardError();
  struct Row {
    const char* name;
    bool answeredFirst;  // a request answered before, so the connection is kept alive
    std::string then;    // what it sends then, never finishing
    bool idle;
  };
  const Row rows[] = {
      {"kept alive, nothing more", true, "", true},
      {"kept alive, half a request line", true, "GET /hea", false},
      {"kept alive, a request line and headers that never end", true, "GET /health HTTP/1.1\r\nHost: x\r\n", false},
      {"kept alive, a POST body cut short", true,
       "POST /chart HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\ncht=qr", false},
      {"new, nothing at all", false, "", false},
      {"new, a head that never ends", false, "GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: 1\r\n", false},
  };
  // All at once, so that the deadline is waited for once.
  std::vector<std::unique_ptr<RawConnection>> connections;
  int idle = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto connection = std::make_unique<RawConnection>(server.Port());
    if (row.answeredFirst) {
      ASSERT_TRUE(connection->Send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
      ASSERT_NE(connection->ReceiveUntil("ok\n", 5s).find("ok\n"), std::string::npos);
    }
    // Well after the answer: the kernel dates the last bytes in timer ticks (see ConnectionWatcher.cpp).
    if (row.answeredFirst && !row.then.empty()) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(row.then.empty() || connection->Send(row.then));
    idle += row.idle ? 1 : 0;
    connections.push_back(std::move(connection));
  }
  for (std::size_t i = 0; i < connections.size(); ++i) EXPECT_TRUE(connections[i]->WaitForClose(5s)) << rows[i].name;
  const double slow = static_cast<double>(connections.size()) - idle;
  const Metrics metrics = ScrapeUntil(server, [&](const Metrics& m) {
    return m["vantile_chartd_slow_clients_dropped_total{}"] + m["vantile_chartd_idle_closed_total{}"] >= 6;
  });
  EXPECT_EQ(metrics["vantile_chartd_idle_closed_total{}"], idle) << metrics.error;
  EXPECT_EQ(metrics["vantile_chartd_slow_clients_dropped_total{}"], slow);
  EXPECT_EQ(metrics["vantile_chartd_connections_refused_total{}"], 0);
}

// With every connection busy with a whole request (here: answers it does not read), a new one is answered
// 503. Its request is counted once its answer has gone out whole, which can be after the client has read it
// and asked again on another connection: the counts are read once no request but the scrape is in flight.
TEST(ChartdMetrics, CountsConnectionsRefusedAtTheLimit) {
  ChartdProcess server({"--max-connections", "2", "--request-deadline-ms", "20000"});
  ASSERT_TRUE(server.Started()) << server.StandardError();
  {
    const auto busy = HoldBusyConnections(server.Port(), 2);
    ASSERT_EQ(busy.size(), 2u);
    EXPECT_EQ(HttpClient().Get(server.Url("/metrics")).status, 503);
  }
  // Until the service has seen the two close, scrapes are refused too; each one counts.
  int refusals = 1;
  const Metrics metrics = ScrapeUntil(
      server, [](const Metrics& m) { return m.error.empty() && m["vantile_chartd_requests_in_flight{}"] == 1; },
      &refusals);
  EXPECT_EQ(metrics["vantile_chartd_connections_refused_total{}"], refusals) << metrics.error;
  EXPECT_EQ(metrics[Requests(503, "none")], refusals);
  EXPECT_EQ(metrics["vantile_chartd_unavailable_total{reason=connection_limit}"], refusals);
  EXPECT_EQ(metrics["vantile_chartd_slow_clients_dropped_total{}"], 0);
  EXPECT_EQ(metrics["vantile_chartd_idle_closed_total{}"], 0);
}

}  // namespace
}  // namespace servicetest
