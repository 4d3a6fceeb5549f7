// The HTTP front of vantile-chartd: libmicrohttpd in front of a request handler.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

#include "service/Answer.h"
#include "service/ServiceRequest.h"
#include "service/http/AccessLog.h"
#include "service/http/RenderScheduler.h"

struct MHD_Daemon;

namespace service {

class Acceptor;
class ServiceMetrics;
struct Front;

struct HttpServerOptions {
  // Where to listen: an AF_INET or AF_INET6 address with its port (0: any free port). Unused with listenFd.
  sockaddr_storage address{};
  // A listening TCP socket to serve instead (one passed by systemd's socket activation), or -1. The server
  // owns it from the constructor on, also when that throws, and closes it when it stops accepting.
  int listenFd = -1;
  // Stop accepting once no connection has been open and no request under way for this long, and call
  // onIdle (on the acceptor thread, once); connections still waiting to be accepted stay in the socket's
  // queue, for whoever listens on it next. 0: never.
  std::chrono::milliseconds stopWhenIdle{0};
  std::function<void()> onIdle;
  unsigned threads = 1;                // libmicrohttpd worker threads, each with its own epoll set
  unsigned maxConnections = 1000;      // past this, connections are answered 503 (see Acceptor.cpp)
  // A request must have arrived whole within this time after its connection was opened or its previous
  // answer was sent; otherwise the connection is dropped. This bounds idle and trickling clients alike.
  std::chrono::milliseconds requestDeadline{5000};
  unsigned idleTimeoutSeconds = 10;    // no byte moving either way for this long closes the connection
  // Called on the worker threads for every whole request. An Answer is sent at once; a DeferredAnswer is queued
  // for the render pool while its connection waits, suspended (or made at once when there is no pool).
  std::function<std::variant<Answer, DeferredAnswer>(const ServiceRequest&)> handler;
  // Render threads, which make the deferred answers in the order of a RenderScheduler: fair by cost between
  // clients, cheapest first within one. 0: no pool; deferred answers are made on the worker threads, in the
  // order their requests come.
  unsigned renderThreads = 0;
  // The bounds of the render queue; past them a deferred answer is answered 503 with Retry-After at once.
  RenderSchedulerLimits renderLimits;
  // A deferred answer that costs at most this much is made at once on its worker thread when nothing is queued
  // for the pool: no one waits for it then, and handing it to a render thread and back costs two or three
  // thread switches, which on this machine came to half the CPU time of a typical chart (see README). 0: every
  // deferred answer goes to the pool.
  std::uint32_t inlineRenderCost = 500;
  // Who a client is, for the scheduler: its IP address (without the port), or with trustForwardedFor the last
  // entry of its X-Forwarded-For (LastForwardedClient), which only a trusted balancer in front may set.
  bool trustForwardedFor = false;
  std::function<void(const AccessRecord&)> accessLog;  // empty: no access log
  // What the front records of its work (connections, requests in flight, refusals, drops, every answer);
  // null: nothing. It outlives the server, and is called on the acceptor, watcher, worker and render threads.
  ServiceMetrics* metrics = nullptr;
};

// A running HTTP server. The constructor starts it (threads included) and throws std::runtime_error with
// the reason when it cannot ("Address already in use"); the destructor stops it at once.
// All methods may be called from any one controlling thread; the handler and the access log are called on
// the worker threads, and deferred answers made on the render threads, concurrently.
class HttpServer {
 public:
  explicit HttpServer(HttpServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port it listens on (the real one when port 0 was asked for).
  std::uint16_t Port() const { return port_; }

  // Stops accepting connections, lets the requests under way finish (for at most `grace`; queued renders
  // included), answers the charts still queued then 503, then stops the workers and closes every connection.
  // Idle keep-alive connections are not waited for.
  void Shutdown(std::chrono::milliseconds grace);

 private:
  struct DaemonDeleter {
    void operator()(MHD_Daemon* daemon) const;
  };

  std::uint16_t port_ = 0;
  // Declared in the order they start; the destructor stops them in the order that keeps each safe.
  std::unique_ptr<Front> front_;
  std::unique_ptr<Acceptor> acceptor_;
  std::unique_ptr<MHD_Daemon, DaemonDeleter> daemon_;
};

}  // namespace service
