// The service's metrics in the Prometheus text format: prometheus-cpp's core library and text serializer,
// served by HandleRequest on GET /metrics.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "service/AnswerCache.h"
#include "service/HttpServer.h"

namespace service {

// Every family is named vantile_chartd_* and every series is there, at zero, from the start:
//   requests_total{code,format}        counter: answers by status and Answer::format
//   request_duration_seconds           histogram: request line to the end of the answer, 100 us to 10 s
//   requests_in_flight                 gauge: request lines arrived and not yet answered whole
//   open_connections                   gauge
//   connections_refused_total          counter: closed or answered 503 for the connection limit
//   slow_clients_dropped_total         counter: dropped for the request deadline
//   cache_hits_total, cache_misses_total  counters, and cache_bytes, cache_entries gauges: the answer cache
//   build_info{version,renderer}       gauge, always 1: the program's version and RendererVersion()
// Recording is thread-safe and takes no lock but the histogram's own; Page may run beside it.
class ServiceMetrics final : public HttpServerObserver {
 public:
  // `cache` is read for the cache families on every page (null: the cache is off, they stay at zero) and
  // must outlive this. Throws std::bad_alloc.
  ServiceMetrics(std::string_view version, const AnswerCache* cache);
  ~ServiceMetrics() override;
  ServiceMetrics(const ServiceMetrics&) = delete;
  ServiceMetrics& operator=(const ServiceMetrics&) = delete;

  void ConnectionOpened() noexcept override;
  void ConnectionClosed() noexcept override;
  void ConnectionRefused() noexcept override;
  void SlowClientDropped() noexcept override;
  void RequestStarted() noexcept override;
  // Status 0 (no answer) leaves requests_total and the histogram alone. A status or format outside the
  // usual ones gets a series of its own at its first use.
  void RequestFinished(int status, std::string_view format, std::chrono::nanoseconds elapsed) noexcept override;

  // The page in the text format 0.0.4. Throws std::bad_alloc.
  std::string Page() const;

 private:
  struct Families;
  std::unique_ptr<Families> families_;
};

}  // namespace service
