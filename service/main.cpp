// vantile-chartd: the QR chart service. Parses the command line, starts the HTTP front on the chart
// handler (on its own socket, or on one passed by systemd's socket activation), tells systemd it is ready,
// and runs until SIGINT or SIGTERM, or until it has been idle as long as --exit-when-idle says.
#include <signal.h>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "service/AnswerCache.h"
#include "service/CommandLine.h"
#include "service/HandleRequest.h"
#include "service/StopSignals.h"
#include "service/http/AccessLog.h"
#include "service/http/HttpServer.h"
#include "service/http/Listener.h"
#include "service/http/ServiceMetrics.h"
#include "service/http/SocketActivation.h"

namespace {

// Each connection is a descriptor: lift the soft limit as far as allowed, so --max-connections is reachable.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// The HTTP front's settings from the command line, serving `context` (which outlives the front) and recording
// into `metrics`; where to listen and the idle notice are the caller's to add.
service::HttpServerOptions FrontOptions(const service::ServiceOptions& options,
                                        const service::ServiceContext& context, service::ServiceMetrics& metrics) {
  service::HttpServerOptions http;
  http.address = options.listen.address;
  http.stopWhenIdle = std::chrono::seconds(options.exitWhenIdleSeconds);
  http.threads = options.threads != 0 ? options.threads : std::max(1U, std::thread::hardware_concurrency());
  http.maxConnections = options.maxConnections;
  http.requestDeadline = std::chrono::milliseconds(options.requestDeadlineMs);
  http.renderThreads = options.renderThreads.value_or(std::max(1U, std::thread::hardware_concurrency()));
  http.renderLimits.overall = options.renderQueue;
  http.renderLimits.perClient = options.renderQueuePerClient;
  http.trustForwardedFor = options.trustForwardedFor;
  http.metrics = &metrics;
  http.handler = [&context](const service::ServiceRequest& request) { return service::PrepareAnswer(request, context); };
  if (options.accessLog) {
    http.accessLog = [](const service::AccessRecord& record) {
      const std::string line = service::FormatAccessLogLine(record);
      std::fwrite(line.data(), 1, line.size(), stderr);
    };
  }
  return http;
}

int Run(const service::ServiceOptions& options) {
  const service::StopSignals stop;
  signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();

  const auto passed = service::TakePassedSocket(options.listenGiven);
  if (const auto* refusal = std::get_if<service::PassedSocketRefusal>(&passed)) {
    std::fprintf(stderr, "vantile-chartd: %s\n", refusal->reason.c_str());
    return refusal->exitStatus;
  }
  const int passedFd = std::get<int>(passed);

  std::unique_ptr<service::AnswerCache> cache;
  if (options.cacheBytes > 0) cache = std::make_unique<service::AnswerCache>(options.cacheBytes);
  service::ServiceMetrics metrics(VANTILE_VERSION, cache.get());
  service::ServiceContext context;
  context.cache = cache.get();
  context.metricsPage = [&metrics] { return metrics.Page(); };

  service::HttpServerOptions http = FrontOptions(options, context, metrics);
  const unsigned threads = http.threads;
  http.listenFd = passedFd;
  http.onIdle = [&stop] { stop.NoticeIdle(); };

  const std::string host = passedFd >= 0 ? service::BoundHost(passedFd) : options.listen.host;
  std::unique_ptr<service::HttpServer> server;
  try {
    server = std::make_unique<service::HttpServer>(std::move(http));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantile-chartd: cannot listen on %s: %s\n",
                 passedFd >= 0 ? "the socket systemd passed" : options.listen.text.c_str(), error.what());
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
  const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
  const auto parsed = service::ParseCommandLine(arguments);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "vantile-chartd: %s\n", error->c_str());
    std::fputs(service::UsageText().c_str(), stderr);
    return 2;
  }
  const service::ServiceOptions& options = std::get<service::ServiceOptions>(parsed);
  if (options.help) {
    std::fputs(service::UsageText().c_str(), stdout);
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
