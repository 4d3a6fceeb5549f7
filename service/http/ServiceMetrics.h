// The service's metrics in the Prometheus text format: prometheus-cpp's core library and text serializer,
// served by HandleRequest on GET /metrics.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "service/AnswerCache.h"

namespace service {

// Why a request was answered 503; the label of unavailable_total.
enum class UnavailableReason {
  ConnectionLimit,  // "connection_limit": the service had --max-connections open
  ClientQueueFull,  // "client_queue_full": the client had its share of the render queue queued
  QueueFull,        // "queue_full": the render queue was full
  Stopping,         // "stopping": the service was stopping before the chart's turn came
};

// Every family is named vantile_chartd_* and every series is there, at zero, from the start:
//   requests_total{code,format}        counter: answers by status and Answer::format
//   request_duration_seconds           histogram: request line to the end of the answer, 100 us to 10 s
//   requests_in_flight                 gauge: request lines arrived and not yet answered whole
//   open_connections                   gauge
//   connections_refused_total          counter: closed or answered 503 for the connection limit
//   slow_clients_dropped_total         counter: dropped for the request deadline
//   cache_hits_total, cache_misses_total  counters, and cache_bytes, cache_entries gauges: the answer cache
//   render_queue_length                gauge: charts waiting for a render thread
//   render_queue_wait_seconds          histogram: from being queued to being taken by a render thread
//   renders_total                      counter: charts drawn (by the render pool, or inline without one)
//   renders_cancelled_total            counter: taken off the queue undrawn because the client went away
//   unavailable_total{reason}          counter: 503 answers by reason (UnavailableReason)
//   build_info{version,renderer}       gauge, always 1: the program's version and RendererVersion()
// The HTTP front records into it (HttpServerOptions::metrics). Recording is thread-safe, takes no lock but
// the histogram's own and never fails; Page may run beside it.
//
// The front calls it as a plain class, not through an interface: at the open-file limit (which the tests
// reach on purpose) UBSan's vptr check cannot open the pipe it probes memory with and reports every call on a
// polymorphic object as one on an invalid vptr, although the object is sound.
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

  // A chart has been queued for the render pool.
  void RenderQueued() noexcept;
  // A render thread has taken a queued chart, `waited` after it was queued.
  void RenderTaken(std::chrono::nanoseconds waited) noexcept;
  // A queued chart was taken off the queue undrawn: its client went away (`cancelled`), or the service stopped.
  void RenderDropped(bool cancelled) noexcept;
  // A chart has been drawn.
  void Rendered() noexcept;
  // A request has been answered 503.
  void Unavailable(UnavailableReason reason) noexcept;

  // The page in the text format 0.0.4. Throws std::bad_alloc.
  std::string Page() const;

 private:
  struct Families;
  std::unique_ptr<Families> families_;
};

}  // namespace service
