// What recording the metrics costs a request, as the HTTP front records them: the request line (in flight
// up) and the end of the answer (in flight down, the counter of its status and format, the histogram).
// Run with a release build:
//   bench_service_metrics
// With two threads, both record at once into the same series, as two workers do.
#include <benchmark/benchmark.h>

#include <chrono>

#include "service/http/ServiceMetrics.h"

namespace {

service::ServiceMetrics& Metrics() {
  static service::ServiceMetrics metrics("bench", nullptr);
  return metrics;
}

void BM_RecordRequest(benchmark::State& state) {
  service::ServiceMetrics& metrics = Metrics();
  const std::chrono::nanoseconds elapsed(350000);
  for (auto _ : state) {
    metrics.RequestStarted();
    metrics.RequestFinished(200, "png", elapsed);
  }
}
BENCHMARK(BM_RecordRequest)->Threads(1)->Threads(2)->UseRealTime();

// A status the table does not hold: its series is found through prometheus-cpp's family, under its lock.
void BM_RecordRequestUnusualStatus(benchmark::State& state) {
  service::ServiceMetrics& metrics = Metrics();
  const std::chrono::nanoseconds elapsed(350000);
  for (auto _ : state) {
    metrics.RequestStarted();
    metrics.RequestFinished(418, "png", elapsed);
  }
}
BENCHMARK(BM_RecordRequestUnusualStatus);

// A whole page, for scale: a scrape every 15 s costs this once.
void BM_Page(benchmark::State& state) {
  service::ServiceMetrics& metrics = Metrics();
  for (auto _ : state) {
    const std::string page = metrics.Page();
    benchmark::DoNotOptimize(page.data());
  }
}
BENCHMARK(BM_Page);

}  // namespace
