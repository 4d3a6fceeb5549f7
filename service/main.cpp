// vantile-chartd: the QR chart service. Parses the command line, starts the HTTP front on the chart
// handler and runs until SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "service/AccessLog.h"
#include "service/AnswerCache.h"
#include "service/HandleRequest.h"
#include "service/HttpServer.h"
#include "service/ServiceMetrics.h"

namespace {

constexpr const char* kUsage =
    "Usage: vantile-chartd [options]\n"
    "Renders QR Codes over HTTP: GET or HEAD /chart?cht=qr&chs=WxH&chl=DATA[&chld=L|4][&choe=UTF-8][&chof=png],\n"
    "POST /chart with the same keys as a form body. chof is png, gif or svg (image/svg+xml, sharp at any\n"
    "zoom). Chart answers to GET and HEAD carry a strong ETag made from the normalised query and the\n"
    "renderer's version, the same on every instance; If-None-Match with it is answered 304 without\n"
    "rendering. GET /health answers ok; GET /metrics gives the metrics in the Prometheus text format.\n"
    "\n"
    "Options:\n"
    "  --listen HOST:PORT       where to listen: an IPv4 address or [::1]; port 0 takes a free port\n"
    "                           (default 127.0.0.1:8707)\n"
    "  --threads N              worker threads, 1 to 256 (default: the number of cores)\n"
    "  --max-connections N      connections served at once, 1 to 100000; more are answered 503\n"
    "                           (default 1000)\n"
    "  --cache-bytes N          memory for finished answers to repeated queries; 0 turns the cache off\n"
    "                           (default 33554432)\n"
    "  --request-deadline-ms N  time a client has to send its whole request, 50 to 3600000, before its\n"
    "                           connection is dropped (default 5000)\n"
    "  --render-threads N       threads that draw charts, 0 to 256 (default: the number of cores); charts\n"
    "                           are shared out fairly between clients by their cost, cheapest first within\n"
    "                           one client; 0 draws each chart on its connection's thread, in arrival order\n"
    "  --render-queue N         charts queued for drawing at most, 1 to 100000; more are answered 503 with\n"
    "                           Retry-After (default 1024)\n"
    "  --render-queue-per-client N  charts one client may have queued, 1 to 100000 (default 64)\n"
    "  --trust-forwarded-for    tell clients apart by the last X-Forwarded-For entry instead of their\n"
    "                           address: only behind a balancer that sets it\n"
    "  --access-log             one line per request on standard error\n"
    "  --help                   show this text\n"
    "  --version                show the version\n";

struct ServiceOptions {
  sockaddr_storage address{};
  std::string addressText = "127.0.0.1:8707";  // as shown to people, with the real port once known
  std::string hostText = "127.0.0.1";
  unsigned threads = 0;  // 0: the number of cores
  unsigned maxConnections = 1000;
  std::size_t cacheBytes = 32 * 1024 * 1024;
  unsigned requestDeadlineMs = 5000;
  std::optional<unsigned> renderThreads;  // none: the number of cores
  unsigned renderQueue = 1024;
  unsigned renderQueuePerClient = 64;
  bool trustForwardedFor = false;
  bool accessLog = false;
  bool help = false;
  bool version = false;
};

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, Number min, Number max) {
  Number value{};
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

// "1.2.3.4:PORT" or "[v6]:PORT". Host names are not looked up: the service says exactly where it listens.
bool ParseListen(std::string_view text, ServiceOptions& options) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  const auto port = ParseNumber<unsigned>(text.substr(colon + 1), 0, 65535);
  if (!port) return false;
  sockaddr_storage address{};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string bare(host.substr(1, host.size() - 2));
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<std::uint16_t>(*port));
    if (inet_pton(AF_INET6, bare.c_str(), &in6.sin6_addr) != 1) return false;
    std::memcpy(&address, &in6, sizeof in6);
  } else {
    const std::string bare(host);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<std::uint16_t>(*port));
    if (inet_pton(AF_INET, bare.c_str(), &in.sin_addr) != 1) return false;
    std::memcpy(&address, &in, sizeof in);
  }
  options.address = address;
  options.hostText = std::string(host);
  options.addressText = std::string(text);
  return true;
}

// Fills `options` from argv; false on any unknown option or bad value (with a line on standard error).
bool ParseCommandLine(int argc, char** argv, ServiceOptions& options) {
  ParseListen(options.addressText, options);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::optional<std::string_view> inlineValue;
    if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != std::string_view::npos) {
      inlineValue = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    if (arg == "--help" || arg == "--version" || arg == "--access-log" || arg == "--trust-forwarded-for") {
      if (inlineValue) {
        std::fprintf(stderr, "vantile-chartd: %.*s takes no value\n", static_cast<int>(arg.size()), arg.data());
        return false;
      }
      (arg == "--help"         ? options.help
       : arg == "--version"    ? options.version
       : arg == "--access-log" ? options.accessLog
                               : options.trustForwardedFor) = true;
      continue;
    }
    const bool known = arg == "--listen" || arg == "--threads" || arg == "--max-connections" ||
                       arg == "--cache-bytes" || arg == "--request-deadline-ms" || arg == "--render-threads" ||
                       arg == "--render-queue" || arg == "--render-queue-per-client";
    if (!known) {
      std::fprintf(stderr, "vantile-chartd: unknown option %s\n", argv[i]);
      return false;
    }
    if (!inlineValue && i + 1 >= argc) {
      std::fprintf(stderr, "vantile-chartd: %s needs a value\n", argv[i]);
      return false;
    }
    const std::string_view value = inlineValue ? *inlineValue : std::string_view(argv[++i]);
    bool ok = false;
    if (arg == "--listen") {
      ok = ParseListen(value, options);
    } else if (arg == "--threads") {
      if (auto n = ParseNumber<unsigned>(value, 1, 256)) options.threads = *n, ok = true;
    } else if (arg == "--max-connections") {
      if (auto n = ParseNumber<unsigned>(value, 1, 100000)) options.maxConnections = *n, ok = true;
    } else if (arg == "--cache-bytes") {
      if (auto n = ParseNumber<std::size_t>(value, 0, std::numeric_limits<std::size_t>::max()))
        options.cacheBytes = *n, ok = true;
    } else if (arg == "--request-deadline-ms") {
      if (auto n = ParseNumber<unsigned>(value, 50, 3600000)) options.requestDeadlineMs = *n, ok = true;
    } else if (arg == "--render-threads") {
      if (auto n = ParseNumber<unsigned>(value, 0, 256)) options.renderThreads = *n, ok = true;
    } else if (arg == "--render-queue") {
      if (auto n = ParseNumber<unsigned>(value, 1, 100000)) options.renderQueue = *n, ok = true;
    } else if (arg == "--render-queue-per-client") {
      if (auto n = ParseNumber<unsigned>(value, 1, 100000)) options.renderQueuePerClient = *n, ok = true;
    }
    if (!ok) {
      std::fprintf(stderr, "vantile-chartd: bad value for %.*s: %.*s\n", static_cast<int>(arg.size()), arg.data(),
                   static_cast<int>(value.size()), value.data());
      return false;
    }
  }
  return true;
}

// Each connection is a descriptor: lift the soft limit as far as allowed, so --max-connections is reachable.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int Run(const ServiceOptions& options) {
  // Blocked here, before any thread starts, so every thread inherits the mask and the signals wait for
  // sigwait below: nothing runs in a signal handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();

  std::unique_ptr<service::AnswerCache> cache;
  if (options.cacheBytes > 0) cache = std::make_unique<service::AnswerCache>(options.cacheBytes);

  service::HttpServerOptions http;
  http.address = options.address;
  const unsigned threads = options.threads != 0 ? options.threads : std::max(1U, std::thread::hardware_concurrency());
  http.threads = threads;
  http.maxConnections = options.maxConnections;
  http.requestDeadline = std::chrono::milliseconds(options.requestDeadlineMs);
  http.renderThreads = options.renderThreads.value_or(std::max(1U, std::thread::hardware_concurrency()));
  http.renderLimits.overall = options.renderQueue;
  http.renderLimits.perClient = options.renderQueuePerClient;
  http.trustForwardedFor = options.trustForwardedFor;
  service::ServiceMetrics metrics(VANTILE_VERSION, cache.get());
  http.metrics = &metrics;
  service::ServiceContext context;
  context.cache = cache.get();
  context.metricsPage = [&metrics] { return metrics.Page(); };
  http.handler = [&context](const service::HttpRequest& request) {
    return service::PrepareAnswer(
        {request.method, request.path, request.query, request.body, request.ifNoneMatch}, context);
  };
  if (options.accessLog) {
    http.accessLog = [](const service::AccessRecord& record) {
      const std::string line = service::FormatAccessLogLine(record);
      std::fwrite(line.data(), 1, line.size(), stderr);
    };
  }

  std::unique_ptr<service::HttpServer> server;
  try {
    server = std::make_unique<service::HttpServer>(std::move(http));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantile-chartd: cannot listen on %s: %s\n", options.addressText.c_str(), error.what());
    return 1;
  }

  const std::string where = options.hostText + ":" + std::to_string(server->Port());
  std::printf("listening on http://%s/chart\n", where.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "vantile-chartd %s: serving http://%s/chart with %u threads, answer cache %zu bytes\n",
               VANTILE_VERSION, where.c_str(), threads, options.cacheBytes);

  int signalNumber = SIGTERM;
  sigwait(&stopSignals, &signalNumber);  // fails only for a bad set; then stop as for SIGTERM
  std::fprintf(stderr, "vantile-chartd: %s received, finishing the requests under way\n",
               signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
  // Requests still arriving are bounded by the request deadline; rendering takes milliseconds.
  server->Shutdown(std::chrono::milliseconds(options.requestDeadlineMs) + std::chrono::seconds(2));
  server.reset();
  std::fprintf(stderr, "vantile-chartd: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ServiceOptions options;
  if (!ParseCommandLine(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("vantile-chartd %s\n", VANTILE_VERSION);
    return 0;
  }
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantile-chartd: %s\n", error.what());
    return 1;
  }
}
