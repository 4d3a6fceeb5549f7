// vantile-chartd under a slowloris flood: new connections at about 300 a second, each sending the start of a
// request head and then nothing, while another client asks for charts. Every one of that client's requests
// is answered, with the shipped defaults and with a connection limit the flood fills (then the oldest
// unfinished heads make room). Bounded: 2 s of flood, at most 600 connections, 30 requests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/service/http/ChartdProcess.h"
#include "tests/service/http/HttpClient.h"

namespace servicetest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFloodPerSecond = 300;
constexpr std::chrono::milliseconds kFloodTime = 2s;
constexpr int kProbes = 30;

// The flood's connections are this process's descriptors too.
int RaiseOwnDescriptorLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

double Series(const ChartdProcess& server, const std::string& name) {
  const std::string page = "\n" + HttpClient().Get(server.Url("/metrics")).body;
  const std::size_t at = page.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::strtod(page.c_str() + at + name.size() + 2, nullptr);
}

TEST(ChartdSlowloris, AnotherClientsRequestsAreAllAnsweredWhileAFloodHoldsUnfinishedHeads) {
  const int floodLimit = std::min(600, RaiseOwnDescriptorLimit() - 100);
  struct Row {
    const char* name;
    std::vector<std::string> options;
    bool filled;  // the flood passes the connection limit
  };
  const Row rows[] = {
      {"the shipped defaults", {}, false},
      {"a connection limit the flood fills", {"--max-connections", "200"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChartdProcess server(row.options);
    ASSERT_TRUE(server.Started()) << server.StandardError();

    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<RawConnection>> flood;
    std::thread flooder([&] {
      const auto start = Clock::now();
      for (int i = 0; i < floodLimit && !stop && Clock::now() - start < kFloodTime; ++i) {
        auto connection = std::make_unique<RawConnection>(server.Port(), "127.0.0.3");
        connection->Send("GET /chart?cht=qr HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: 1\r\n");
        flood.push_back(std::move(connection));
        std::this_thread::sleep_until(start + (i + 1) * 1000ms / kFloodPerSecond);
      }
    });
    int answered = 0;
    std::string firstFailure;
    for (int i = 0; i < kProbes; ++i) {
      std::this_thread::sleep_for(kFloodTime / kProbes);
      const HttpReply reply = HttpClient().Get(server.Url("/chart?cht=qr&chs=300x300&chl=probe+" + std::to_string(i)));
      if (reply.ok && reply.status == 200 && reply.Header("content-type") == "image/png")
        ++answered;
      else if (firstFailure.empty())
        firstFailure = "probe " + std::to_string(i) + ": " + reply.error + " " + std::to_string(reply.status);
    }
    stop = true;
    flooder.join();
    EXPECT_EQ(answered, kProbes) << firstFailure;
    EXPECT_GT(flood.size(), 400U) << "the flood ran";
    const double dropped = Series(server, "vantile_chartd_slow_clients_dropped_total");
    if (row.filled) {
      EXPECT_GT(dropped, 0) << "unfinished heads made room";
    } else {
      EXPECT_EQ(dropped, 0) << "nothing was dropped before the request deadline";
    }
    flood.clear();
    server.Signal(SIGTERM);
    const ExitStatus exit = server.Wait(10s);
    EXPECT_TRUE(exit.exited && exit.code == 0) << server.StandardError();
  }
}

}  // namespace
}  // namespace servicetest
