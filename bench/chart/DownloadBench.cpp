// Downloads a 16 MiB chart answer from a loopback server with DownloadToStream and with the curl command
// line, several times each, and compares the median throughputs. Exits 1 when ours is below 80% of curl's.
//
//   bench_chart_download [repetitions]      (default 9; the curl binary is taken from PATH)
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/MemoryStream.h"
#include "chart/DownloadToStream.h"
#include "tests/support/LoopbackHttpServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBodySize = std::size_t{16} << 20;
constexpr double kMiB = 1024.0 * 1024.0;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds one download with DownloadToStream takes; aborts when the body did not arrive whole.
double TimeOurs(const std::string& url) {
  base::MemoryStream stream;
  const auto start = Clock::now();
  chart::DownloadToStream(url, stream);
  const std::chrono::duration<double> took = Clock::now() - start;
  if (stream.Size() != kBodySize) {
    std::fprintf(stderr, "DownloadToStream brought %zu bytes instead of %zu\n", stream.Size(), kBodySize);
    std::exit(2);
  }
  return took.count();
}

// Seconds one run of "curl -s -o /dev/null URL" takes, process start included.
double TimeCurl(const std::string& url) {
  const char* argv[] = {"curl", "-s", "-o", "/dev/null", url.c_str(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::fprintf(stderr, "cannot start curl\n");
    std::exit(2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const std::chrono::duration<double> took = Clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed (status %d)\n", status);
    std::exit(2);
  }
  return took.count();
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 101) : 9;
  ::setenv("no_proxy", "127.0.0.1", 1);  // both clients must talk to the loopback server directly

  testsupport::HttpReply reply;
  reply.headers = {{"Content-Type", "image/png"}};
  reply.body.resize(kBodySize);
  for (std::size_t i = 0; i < kBodySize; ++i) {
    reply.body[i] = static_cast<char>(i * 131);
  }
  testsupport::LoopbackHttpServer server(testsupport::AlwaysReply(std::move(reply)));
  const std::string url = server.Url("/chart?chs=300x300&cht=qr&chld=L&chl=bench");

  TimeOurs(url);  // warm-up: first-touch page faults, libcurl's global set-up
  TimeCurl(url);
  std::vector<double> ours;
  std::vector<double> curl;
  for (int i = 0; i < repetitions; ++i) {  // interleaved, so a noisy moment hits both
    ours.push_back(TimeOurs(url));
    curl.push_back(TimeCurl(url));
  }

  const double oursRate = kBodySize / kMiB / Median(ours);
  const double curlRate = kBodySize / kMiB / Median(curl);
  const double ratio = oursRate / curlRate;
  std::printf("16 MiB from 127.0.0.1, median of %d runs each\n", repetitions);
  std::printf("  DownloadToStream          %8.1f MiB/s  (%.1f ms)\n", oursRate, Median(ours) * 1e3);
  std::printf("  curl -s -o /dev/null URL  %8.1f MiB/s  (%.1f ms, process start included)\n", curlRate,
              Median(curl) * 1e3);
  std::printf("  ratio                     %8.2f  (%s: at least 0.80 wanted)\n", ratio,
              ratio >= 0.8 ? "ok" : "too slow");
  return ratio >= 0.8 ? 0 : 1;
}
