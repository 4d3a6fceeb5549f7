/*
 * Builds the service's Prometheus registry once and records into it from the front's threads.
 * Families owns the registry and keeps a reference to each series it makes, so a recording method
 * only touches a counter, gauge or histogram that already exists. requests_total is looked up in a
 * table of pre-made series indexed by status and format. Page collects the registry and adds four
 * cache families read from the AnswerCache at that moment; those are never registered. The cache
 * must still be alive whenever Page runs.
 */
#include "service/http/ServiceMetrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <sstream>

#include "service/render/RenderChart.h"

namespace service {
namespace {

// The statuses and formats of requests_total, and which of them make a series from the start: a chart
// format with what a chart request can be answered, "none" with the rest.
constexpr std::array<int, 9> kCodes{200, 304, 400, 404, 405, 413, 414, 500, 503};
constexpr std::array<std::string_view, 4> kFormats{"png", "gif", "svg", "none"};
// The index of "none" in kFormats; the two must change together.
constexpr std::size_t kNone = 3;

// Which status and format pairs are made at construction: "none" gets every status but 304, and
// each image format gets 200, 304, 400 and 500, so 8 + 3 × 4 = 20 series.
bool Expected(int code, std::size_t format) {
  if (format == kNone) return code != 304;
  return code == 200 || code == 304 || code == 400 || code == 500;
}

// From 100 us to 10 s in steps of about 2.5: a typical chart takes 100 us to 1 ms, a heavy one 3 to 10 ms.
const prometheus::Histogram::BucketBoundaries kDurationBuckets{0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                               0.01,   0.025,   0.05,   0.1,   0.25,   0.5,
                                                               1,      2.5,     5,      10};

// Indexed by the value of UnavailableReason, so its order must stay that of the enum.
constexpr std::array<std::string_view, 4> kUnavailableReasons{"connection_limit", "client_queue_full", "queue_full",
                                                              "stopping"};

// A linear search in which N, one past the last index, means not found; RequestFinished checks for
// it before indexing byCode.
template <typename Index, std::size_t N>
std::size_t IndexOf(const std::array<Index, N>& table, const Index& value) {
  for (std::size_t i = 0; i < N; ++i) {
    if (table[i] == value) return i;
  }
  return N;
}

// A family of one series whose value the page reads from elsewhere when it is made.
prometheus::MetricFamily ReadFamily(std::string name, std::string help, prometheus::MetricType type,
                                    double value) {
  // A counter's value and a gauge's live in different fields of ClientMetric, so the type picks
  // which one is set.
  prometheus::ClientMetric metric;
  (type == prometheus::MetricType::Counter ? metric.counter.value : metric.gauge.value) = value;
  return prometheus::MetricFamily{std::move(name), std::move(help), type, {metric}};
}

}  // namespace

// Every family of the page is declared here: its name, its help line and its kind (the builder).
template <typename Builder>
auto& Declare(prometheus::Registry& registry, Builder builder, const char* name, const char* help) {
  // The registry owns the family, so the reference returned stays valid for as long as the
  // registry does.
  return builder.Name(name).Help(help).Register(registry);
}

// Members are built in declaration order: registry comes before every reference into it, so it
// exists before the initializer list registers the first family.
struct ServiceMetrics::Families {
  explicit Families(const AnswerCache* answerCache)
      : cache(answerCache),
        requests(Declare(registry, prometheus::BuildCounter(), "vantile_chartd_requests_total",
                         "Answers by HTTP status and image format (none: not a chart)")),
        duration(Declare(registry, prometheus::BuildHistogram(), "vantile_chartd_request_duration_seconds",
                         "Time from the request line to the end of the answer")
                     .Add({}, kDurationBuckets)),
        inFlight(Declare(registry, prometheus::BuildGauge(), "vantile_chartd_requests_in_flight",
                         "Requests whose request line has arrived and whose answer is not yet sent whole")
                     .Add({})),
        openConnections(
            Declare(registry, prometheus::BuildGauge(), "vantile_chartd_open_connections", "Client connections open")
                .Add({})),
        refused(Declare(registry, prometheus::BuildCounter(), "vantile_chartd_connections_refused_total",
                        "Connections closed or answered 503 because the connection limit was reached")
                    .Add({})),
        dropped(Declare(registry, prometheus::BuildCounter(), "vantile_chartd_slow_clients_dropped_total",
                        "Connections dropped for not sending a whole request within the request deadline")
                    .Add({})),
        queueLength(Declare(registry, prometheus::BuildGauge(), "vantile_chartd_render_queue_length",
                            "Charts queued for a render thread")
                        .Add({})),
        queueWait(Declare(registry, prometheus::BuildHistogram(), "vantile_chartd_render_queue_wait_seconds",
                          "Time from a chart being queued to a render thread taking it")
                      .Add({}, kDurationBuckets)),
        renders(Declare(registry, prometheus::BuildCounter(), "vantile_chartd_renders_total", "Charts drawn").Add({})),
        cancelled(Declare(registry, prometheus::BuildCounter(), "vantile_chartd_renders_cancelled_total",
                          "Queued charts taken off the queue undrawn because their client went away")
                      .Add({})) {
    auto& unavailableFamily =
        Declare(registry, prometheus::BuildCounter(), "vantile_chartd_unavailable_total", "Answers 503 by reason");
    // One series per reason, made here so that each is on the page at zero before the first 503.
    for (std::size_t r = 0; r < kUnavailableReasons.size(); ++r)
      unavailable[r] = &unavailableFamily.Add({{"reason", std::string(kUnavailableReasons[r])}});
    for (std::size_t c = 0; c < kCodes.size(); ++c) {
      for (std::size_t f = 0; f < kFormats.size(); ++f) {
        // Pairs that Expected leaves out keep a null slot in byCode.
        if (Expected(kCodes[c], f)) byCode[c][f] = &Series(kCodes[c], kFormats[f]);
      }
    }
  }

  // The requests_total series with these labels; building the label strings allocates, so this may
  // throw std::bad_alloc.
  prometheus::Counter& Series(int code, std::string_view format) {
    return requests.Add({{"code", std::to_string(code)}, {"format", std::string(format)}});
  }

  const AnswerCache* const cache;
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& requests;
  prometheus::Histogram& duration;
  prometheus::Gauge& inFlight;
  prometheus::Gauge& openConnections;
  prometheus::Counter& refused;
  prometheus::Counter& dropped;
  prometheus::Gauge& queueLength;
  prometheus::Histogram& queueWait;
  prometheus::Counter& renders;
  prometheus::Counter& cancelled;
  std::array<prometheus::Counter*, kUnavailableReasons.size()> unavailable{};
  std::array<std::array<prometheus::Counter*, kFormats.size()>, kCodes.size()> byCode{};
};

ServiceMetrics::ServiceMetrics(std::string_view version, const AnswerCache* cache)
    : families_(std::make_unique<Families>(cache)) {
  // Set once here and never changed: the series exists only to carry its labels.
  Declare(families_->registry, prometheus::BuildGauge(), "vantile_chartd_build_info",
          "The program's version and what decides its answers' bytes; always 1")
      .Add({{"version", std::string(version)}, {"renderer", RendererVersion()}})
      .Set(1);
}

ServiceMetrics::~ServiceMetrics() = default;

void ServiceMetrics::ConnectionOpened() noexcept { families_->openConnections.Increment(); }
void ServiceMetrics::ConnectionClosed() noexcept { families_->openConnections.Decrement(); }
void ServiceMetrics::ConnectionRefused() noexcept { families_->refused.Increment(); }
void ServiceMetrics::SlowClientDropped() noexcept { families_->dropped.Increment(); }
void ServiceMetrics::RequestStarted() noexcept { families_->inFlight.Increment(); }

void ServiceMetrics::RenderQueued() noexcept { families_->queueLength.Increment(); }

// A taken chart leaves the queue, and its wait is observed in seconds: 1,500,000 ns goes in as
// 0.0015.
void ServiceMetrics::RenderTaken(std::chrono::nanoseconds waited) noexcept {
  families_->queueLength.Decrement();
  families_->queueWait.Observe(std::chrono::duration<double>(waited).count());
}

void ServiceMetrics::RenderDropped(bool cancelled) noexcept {
  families_->queueLength.Decrement();
  if (cancelled) families_->cancelled.Increment();
}

void ServiceMetrics::Rendered() noexcept { families_->renders.Increment(); }

void ServiceMetrics::Unavailable(UnavailableReason reason) noexcept {
  // The cast relies on each enumerator matching its position in kUnavailableReasons; the
  // constructor filled every slot.
  families_->unavailable[static_cast<std::size_t>(reason)]->Increment();
}

void ServiceMetrics::RequestFinished(int status, std::string_view format,
                                     std::chrono::nanoseconds elapsed) noexcept {
  // The in-flight gauge drops for every ending, even one with no answer, so it pairs with each
  // RequestStarted.
  families_->inFlight.Decrement();
  if (status == 0) return;
  families_->duration.Observe(std::chrono::duration<double>(elapsed).count());
  const std::size_t c = IndexOf(kCodes, status);
  const std::size_t f = IndexOf(kFormats, format);
  // A status or format outside the tables, or a pair Expected left out, yields null here and goes
  // through Series below.
  prometheus::Counter* series = c < kCodes.size() && f < kFormats.size() ? families_->byCode[c][f] : nullptr;
  // Series may allocate and this method is noexcept, so a throw is caught here instead of ending
  // the program.
  try {
    if (series == nullptr) series = &families_->Series(status, format);
    series->Increment();
  } catch (...) {
    // Out of memory for a new series: this one answer goes uncounted.
  }
}

std::string ServiceMetrics::Page() const {
  std::vector<prometheus::MetricFamily> families = families_->registry.Collect();
  AnswerCache::Counts cache;
  // With no cache, the Counts stays default-constructed and the four families below are still
  // emitted.
  if (families_->cache) cache = families_->cache->Snapshot();
  using prometheus::MetricType;
  // These families are built for each page, not registered, so the cache's counts are read only
  // when a page is asked for.
  families.push_back(ReadFamily("vantile_chartd_cache_hits_total", "Chart answers found in the answer cache",
                                MetricType::Counter, static_cast<double>(cache.hits)));
  families.push_back(ReadFamily("vantile_chartd_cache_misses_total",
                                "Chart answers looked for in the answer cache and not found", MetricType::Counter,
                                static_cast<double>(cache.misses)));
  families.push_back(ReadFamily("vantile_chartd_cache_bytes",
                                "Memory the answer cache counts for its entries, in bytes", MetricType::Gauge,
                                static_cast<double>(cache.bytes)));
  families.push_back(ReadFamily("vantile_chartd_cache_entries", "Answers in the answer cache", MetricType::Gauge,
                                static_cast<double>(cache.entries)));
  std::ostringstream page;
  prometheus::TextSerializer().Serialize(page, families);
  return page.str();
}

}  // namespace service
