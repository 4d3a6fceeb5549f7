// The service's metrics in the Prometheus text format: prometheus-cpp's core library and text serializer,
// served by HandleRequest on GET /metrics.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "service/AnswerCache.h"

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
// The HTTP front records into it (HttpServerOptions::metrics). Recording is thread-safe, takes no lock but
// the histogram's own and never fails; Page may run beside it.
class ServiceMetrics {
 public:
  // `cache` is read for the cache families on every page (null: the cache is off, they stay at zero) and
  // must outlive this. Throws std::bad_alloc.
  ServiceMetrics(std::string_view version, const AnswerCache* cache);
  ~ServiceMetrics();
  ServiceMetrics(const ServiceMetrics&) = delete;
  ServiceMetrics& operator=(const ServiceMetrics&) = delete;

  void ConnectionOpened() noexcept;
  void ConnectionClosed() noexcept;
  // Refused for the connection limit: closed by the acceptor, or answered 503.
  void ConnectionRefused() noexcept;
  // Dropped for not sending its request within the request deadline.
  void SlowClientDropped() noexcept;
  // A request line has arrived.
  void RequestStarted() noexcept;
  // That request has ended: `status` is the answer's (0: none was queued, the client or the service broke
  // it off, which leaves requests_total and the histogram alone), `format` the answer's (Answer::format),
  // `elapsed` the time since its request line. A status or format outside the usual ones gets a series of
  // its own at its first use.
  void RequestFinished(int status, std::string_view format, std::chrono::nanoseconds elapsed) noexcept;

  // The page in the text format 0.0.4. Throws std::bad_alloc.
  std::string Page() const;

 private:
  struct Families;
  std::unique_ptr<Families> families_;
};

}  // namespace service
