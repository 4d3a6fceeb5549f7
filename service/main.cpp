// vantile-chartd: the QR chart service. Parses the command line, starts the HTTP front on the chart
// handler (on its own socket, or on one passed by systemd's socket activation), tells systemd it is ready,
// and runs until SIGINT or SIGTERM, or until it has been idle as long as --exit-when-idle says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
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
    "  --exit-when-idle SECONDS exit (status 0) after this long, 1 to 86400, with no connection open\n"
    "  --help                   show this text\n"
    "  --version                show the version\n"
    "\n"
    "Started by systemd's socket activation (one listening TCP socket, as ListenStream= passes it), it serves\n"
    "that socket, and --listen is refused: the socket unit says where to listen. With --exit-when-idle,\n"
    "systemd keeps the socket while it is gone and starts it again at the next connection. It tells systemd\n"
    "when it is ready and when it stops (Type=notify).\n";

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
  unsigned exitWhenIdleSeconds = 0;  // 0: never
  bool listenGiven = false;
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
                       arg == "--render-queue" || arg == "--render-queue-per-client" || arg == "--exit-when-idle";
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
      ok = options.listenGiven = ParseListen(value, options);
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
    } else if (arg == "--exit-when-idle") {
      if (auto n = ParseNumber<unsigned>(value, 1, 86400)) options.exitWhenIdleSeconds = *n, ok = true;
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

// The socket systemd passed (socket activation) into `fd`, or -1 when it passed none. Returns the exit status
// to end with, after a line on standard error, when the service cannot serve what it was given.
std::optional<int> TakeSystemdSocket(const ServiceOptions& options, int& fd) {
  fd = -1;
  const int count = sd_listen_fds(1);  // also takes LISTEN_PID and LISTEN_FDS out of the environment
  if (count == 0) return std::nullopt;
  if (count < 0) {
    std::fprintf(stderr, "vantile-chartd: cannot take the sockets systemd passed: %s\n", std::strerror(-count));
    return 1;
  }
  if (options.listenGiven) {
    std::fprintf(stderr, "vantile-chartd: --listen cannot be used with a socket passed by systemd; the socket "
                         "unit says where to listen\n");
    return 2;
  }
  if (count > 1) {
    std::fprintf(stderr, "vantile-chartd: systemd passed %d sockets; it serves exactly one (one ListenStream= "
                         "in its socket unit)\n", count);
    return 1;
  }
  if (sd_is_socket_inet(SD_LISTEN_FDS_START, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0) {
    std::fprintf(stderr, "vantile-chartd: the socket systemd passed is not a listening TCP socket; give its "
                         "socket unit ListenStream=ADDRESS:PORT\n");
    return 1;
  }
  fd = SD_LISTEN_FDS_START;
  return std::nullopt;
}

// "127.0.0.1", "[::1]": the host of a socket's own address, as the first line shows it.
std::string SocketHost(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char text[INET6_ADDRSTRLEN] = "?";
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return text;
  if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    return std::string("[") + text + "]";
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  return text;
}

// The descriptors that end the wait for a stop: the stop signals (blocked in every thread) and the server's
// idle notice.
struct StopNotices {
  explicit StopNotices(const sigset_t& stopSignals)
      : signals(signalfd(-1, &stopSignals, SFD_CLOEXEC)), idle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (signals < 0 || idle < 0) {
      const int error = errno;
      if (signals >= 0) close(signals);
      if (idle >= 0) close(idle);
      throw std::runtime_error(std::string("cannot wait for signals: ") + std::strerror(error));
    }
  }
  ~StopNotices() {
    if (signals >= 0) close(signals);
    if (idle >= 0) close(idle);
  }
  StopNotices(const StopNotices&) = delete;
  StopNotices& operator=(const StopNotices&) = delete;

  // Called on the server's acceptor thread.
  void Idle() const {
    const std::uint64_t one = 1;
    if (write(idle, &one, sizeof one) < 0) {
      // Only a full counter fails, and then the notice is there already.
    }
  }
  // Waits for either and says on standard error which came.
  void Wait(unsigned idleSeconds) const {
    for (;;) {
      pollfd events[2] = {{signals, POLLIN, 0}, {idle, POLLIN, 0}};
      if (poll(events, 2, -1) < 0) continue;  // EINTR; nothing else can fail here
      if (events[0].revents != 0) {
        signalfd_siginfo info{};
        const bool read = ::read(signals, &info, sizeof info) == sizeof info;
        std::fprintf(stderr, "vantile-chartd: %s received, finishing the requests under way\n",
                     read && info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
        return;
      }
      if (events[1].revents != 0) {
        std::fprintf(stderr, "vantile-chartd: no connection for %u s, stopping\n", idleSeconds);
        return;
      }
    }
  }

  int signals;
  int idle;
};

// The HTTP front's settings from the command line, serving `context` (which outlives the front) and recording
// into `metrics`; where to listen and the idle notice are the caller's to add.
service::HttpServerOptions FrontOptions(const ServiceOptions& options, const service::ServiceContext& context,
                                        service::ServiceMetrics& metrics) {
  service::HttpServerOptions http;
  http.address = options.address;
  http.stopWhenIdle = std::chrono::seconds(options.exitWhenIdleSeconds);
  http.threads = options.threads != 0 ? options.threads : std::max(1U, std::thread::hardware_concurrency());
  http.maxConnections = options.maxConnections;
  http.requestDeadline = std::chrono::milliseconds(options.requestDeadlineMs);
  http.renderThreads = options.renderThreads.value_or(std::max(1U, std::thread::hardware_concurrency()));
  http.renderLimits.overall = options.renderQueue;
  http.renderLimits.perClient = options.renderQueuePerClient;
  http.trustForwardedFor = options.trustForwardedFor;
  http.metrics = &metrics;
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
  return http;
}

int Run(const ServiceOptions& options) {
  // Blocked here, before any thread starts, so every thread inherits the mask and the signals wait for the
  // signalfd below: nothing runs in a signal handler.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  const StopNotices stop(stopSignals);

  int passed = -1;
  if (const std::optional<int> failed = TakeSystemdSocket(options, passed)) return *failed;

  std::unique_ptr<service::AnswerCache> cache;
  if (options.cacheBytes > 0) cache = std::make_unique<service::AnswerCache>(options.cacheBytes);
  service::ServiceMetrics metrics(VANTILE_VERSION, cache.get());
  service::ServiceContext context;
  context.cache = cache.get();
  context.metricsPage = [&metrics] { return metrics.Page(); };

  service::HttpServerOptions http = FrontOptions(options, context, metrics);
  const unsigned threads = http.threads;
  http.listenFd = passed;
  http.onIdle = [&stop] { stop.Idle(); };

  const std::string host = passed >= 0 ? SocketHost(passed) : options.hostText;
  std::unique_ptr<service::HttpServer> server;
  try {
    server = std::make_unique<service::HttpServer>(std::move(http));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantile-chartd: cannot listen on %s: %s\n",
                 passed >= 0 ? "the socket systemd passed" : options.addressText.c_str(), error.what());
    return 1;
  }

  const std::string where = host + ":" + std::to_string(server->Port());
  std::printf("listening on http://%s/chart\n", where.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "vantile-chartd %s: serving http://%s/chart with %u threads, answer cache %zu bytes\n",
               VANTILE_VERSION, where.c_str(), threads, options.cacheBytes);
  // Nothing happens when systemd did not start it (no NOTIFY_SOCKET).
  sd_notifyf(0, "READY=1\nSTATUS=Serving http://%s/chart", where.c_str());

  stop.Wait(options.exitWhenIdleSeconds);
  sd_notify(0, "STOPPING=1");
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
