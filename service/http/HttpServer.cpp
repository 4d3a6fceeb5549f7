#include "service/http/HttpServer.h"

#include <microhttpd.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "service/http/Acceptor.h"
#include "service/http/Callbacks.h"
#include "service/http/Framing.h"
#include "service/http/Front.h"
#include "service/http/Listener.h"

// How the pieces meet. The acceptor (Acceptor.cpp) takes connections and hands them to libmicrohttpd's
// workers, which run the callbacks (Callbacks.cpp): each connection goes into the table (ConnectionTable.h) and
// the watcher's epoll set (ConnectionWatcher.cpp), each request through the framing checks (Framing.cpp) to
// the handler, and a chart that takes drawing to the render pool (RenderPool.cpp) with its connection
// suspended. The work-around notes for libmicrohttpd 0.9.75 sit in the file whose code they explain.

namespace service {
namespace {

using UriLogCallback = void* (*)(void* cls, const char* uri, MHD_Connection* connection);

// How long Shutdown lets the workers send the 503s of the charts it took off the queue.
constexpr std::chrono::milliseconds kLastAnswers{1000};

MHD_Daemon* StartDaemon(Front& front, unsigned threads) {
  return MHD_start_daemon(
      MHD_USE_NO_LISTEN_SOCKET | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_ERROR_LOG |
          (front.pool ? MHD_ALLOW_SUSPEND_RESUME : 0),
      0, nullptr, nullptr,
      &OnAccess, &front,
      // First, or early messages miss it.
      MHD_OPTION_EXTERNAL_LOGGER, static_cast<MHD_LogCallback>(&LogLibraryMessage), nullptr,
      MHD_OPTION_THREAD_POOL_SIZE, threads,
      MHD_OPTION_CONNECTION_LIMIT, UnreachableConnectionLimit(threads),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_CONNECTION_TIMEOUT, std::max(1U, front.options.idleTimeoutSeconds),
      // Through the variable arguments the callbacks go as the plain function types libmicrohttpd reads.
      MHD_OPTION_URI_LOG_CALLBACK, static_cast<UriLogCallback>(&OnRequestLine), &front,
      MHD_OPTION_NOTIFY_CONNECTION, static_cast<MHD_NotifyConnectionCallback>(&OnConnection), &front,
      MHD_OPTION_NOTIFY_COMPLETED, static_cast<MHD_RequestCompletedCallback>(&OnCompleted), &front,
      MHD_OPTION_END);
}

}  // namespace

Front::Front(HttpServerOptions frontOptions)
    : options(std::move(frontOptions)),
      metrics(options.metrics),
      connections(options.maxConnections),
      watcher(connections, options.requestDeadline, options.metrics) {
  if (options.renderThreads == 0) return;
  pool = std::make_unique<RenderPool>(options.renderThreads, options.renderLimits, connections, watcher, metrics);
  watcher.OnEndOfStream(
      [pool = pool.get()](std::uint64_t serial, std::uint32_t events) { pool->NoticeEndOfStream(serial, events); });
}

void Front::RequestEnded() noexcept {
  if (--requestsUnderWay == 0 && stopping) {
    std::lock_guard lock(stateMutex_);
    requestsDone_.notify_all();
  }
}

void Front::WaitForRequests(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(stateMutex_);
  requestsDone_.wait_until(lock, until, [this] { return requestsUnderWay == 0; });
}

void HttpServer::DaemonDeleter::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

HttpServer::HttpServer(HttpServerOptions options) {
  Descriptor listener(options.listenFd);  // a passed socket is ours from here on
  if (!options.handler) throw std::invalid_argument("HttpServer needs a request handler");
  if (listener.Valid())
    AdoptListener(listener.Get());
  else
    listener = OpenListener(options.address);
  port_ = BoundPort(listener.Get());
  const unsigned threads = std::max(1U, options.threads);
  front_ = std::make_unique<Front>(std::move(options));
  acceptor_ = std::make_unique<Acceptor>(std::move(listener), *front_, threads);
  daemon_.reset(StartDaemon(*front_, threads));
  if (!daemon_) throw std::runtime_error("libmicrohttpd did not start (out of memory or threads)");
  front_->watcher.Start();
  try {
    if (front_->pool) front_->pool->Start();
    acceptor_->Start(daemon_.get());
  } catch (...) {
    // A joinable thread left to the member destructors would end the program.
    if (front_->pool) front_->pool->Stop();
    front_->watcher.Stop();
    throw;
  }
}

HttpServer::~HttpServer() {
  acceptor_->Stop();
  if (front_->pool) front_->pool->Stop();
  daemon_.reset();
  front_->watcher.Stop();
}

void HttpServer::Shutdown(std::chrono::milliseconds grace) {
  if (!daemon_) return;
  const auto graceEnds = std::chrono::steady_clock::now() + grace;  // counted from the stop, not after it
  front_->stopping = true;
  acceptor_->Stop();
  front_->WaitForRequests(graceEnds);
  if (front_->pool) front_->pool->Stop();
  // The 503s of the charts still queued are sent by the workers once their connections are resumed; a stop
  // now would close those connections unanswered.
  front_->WaitForRequests(std::chrono::steady_clock::now() + kLastAnswers);
  daemon_.reset();
  front_->watcher.Stop();
}

}  // namespace service
