// The HTTP front of vantile-chartd: libmicrohttpd in front of a request handler.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "service/Answer.h"
#include "service/RenderQueue.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace service {

class ServiceMetrics;

// What the handler sees of one request. `query` is the raw query string after the first '?', exactly as
// the client sent it (not percent-decoded, a key given twice still twice); `path` is the decoded path;
// `ifNoneMatch` the If-None-Match header, its lines joined by ", " (empty when there is none).
// The views live as long as the handler call.
struct HttpRequest {
  std::string_view method;
  std::string_view path;
  std::string_view query;
  std::string_view body;
  std::string_view ifNoneMatch;
};

// One finished (or abandoned) request, for the access log.
struct AccessRecord {
  std::chrono::system_clock::time_point time;  // when its request line had arrived
  std::string peer;                            // "127.0.0.1:40312", "[::1]:40312"
  std::string method;                          // empty when the request never got past its request line
  std::string target;                          // the request target exactly as sent
  int status = 0;                              // 0: no answer was sent (dropped or broken off)
  std::size_t bytes = 0;                       // body bytes of the answer (0 for HEAD)
  std::chrono::microseconds elapsed{0};        // from the request line to the end of the answer
};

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
  unsigned maxConnections = 1000;      // past this, connections are answered 503 (see HttpServer.cpp)
  // A request must have arrived whole within this time after its connection was opened or its previous
  // answer was sent; otherwise the connection is dropped. This bounds idle and trickling clients alike.
  std::chrono::milliseconds requestDeadline{5000};
  unsigned idleTimeoutSeconds = 10;    // no byte moving either way for this long closes the connection
  // Called on the worker threads for every whole request. An Answer is sent at once; a DeferredAnswer is queued
  // for the render pool while its connection waits, suspended (or made at once when there is no pool).
  std::function<std::variant<Answer, DeferredAnswer>(const HttpRequest&)> handler;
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

// The limits of the wire format, fixed by the chart service's contract.
inline constexpr std::size_t kMaxRequestLine = 32 * 1024;  // longer request lines are answered 414
inline constexpr std::size_t kMaxPostBody = 64 * 1024;     // longer POST bodies are answered 413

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

  struct Connection;
  struct Request;
  struct RenderJob;
  friend struct HttpServerCallbacks;

 private:
  struct DaemonDeleter {
    void operator()(MHD_Daemon* daemon) const;
  };
  struct Descriptor {  // a file descriptor, closed with its owner
    int fd = -1;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
  };

  void Accept();
  void StopAccepting();
  // How long the acceptor may wait for a connection before it looks whether the server is idle; -1: for ever.
  int AcceptWaitMs() const;
  bool IdleLongEnough();
  // A connection whose client has ended its side, until the watcher has woken libmicrohttpd for it.
  struct Finished {
    std::uint64_t serial = 0;
    std::chrono::steady_clock::time_point checkAt;  // when to look at it next
    std::chrono::milliseconds wait{0};              // how long after that to look again
  };
  void Watch();
  void StopWatcher();
  void PokeFinished(std::vector<Finished>& finished);
  void DropLate();
  void NoticeQueuedEnd(std::uint64_t serial, std::uint32_t events);

  // The render pool.
  void Render();
  void StopRendering();
  enum class Outcome { Answered, Dropped };
  // Hands a suspended connection its answer (or its drop) and resumes it; `job` is done with after that.
  void Resume(RenderJob& job, Answer answer, Outcome outcome);

  const HttpServerOptions options_;
  std::uint16_t port_ = 0;

  // Every open connection by its serial number, so the watcher can find the late and the finished ones.
  // Entries leave in the close notice, which libmicrohttpd gives before it closes the socket, so a socket is
  // never shut down after its number was handed to a new connection; the serial, never reused, is what the
  // watcher's epoll set carries, so a notice about a closed connection cannot reach its successor.
  std::mutex connectionsMutex_;
  std::unordered_map<std::uint64_t, Connection*> connections_;
  std::uint64_t lastSerial_ = 0;  // guarded by connectionsMutex_; 0 is the watcher's wake-up
  // Past this many open connections the acceptor closes new ones at once (the 503s have their headroom
  // below it).
  std::size_t acceptLimit_ = 0;

  // Shutdown waits here for the requests under way; only a completion while stopping notifies, so the
  // request path takes no lock in the common case.
  std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  std::atomic<std::size_t> requestsUnderWay_{0};
  std::atomic<bool> stopping_{false};  // answers say Connection: close from now on
  // Connections suspended for the render pool and not yet resumed: libmicrohttpd must not stop while there is
  // one (it aborts). Once the queue is closed, the last resume notifies stateChanged_.
  std::atomic<std::size_t> suspended_{0};
  std::atomic<bool> renderingStopped_{false};
  // When (steady clock, ns) a connection was last accepted or closed, for stopWhenIdle; a close sets it under
  // connectionsMutex_ before its connection leaves connections_.
  std::atomic<std::int64_t> lastActivity_{0};

  Descriptor listener_;
  Descriptor wake_;         // an eventfd that stops the acceptor
  Descriptor watch_;        // the watcher's epoll set: every connection, for the client's end of stream
  Descriptor watcherWake_;  // an eventfd in that set that stops the watcher
  std::thread watcher_;
  std::unique_ptr<RenderQueue<RenderJob>> renderQueue_;  // null without a render pool
  std::vector<std::thread> renderers_;
  std::thread acceptor_;
  std::unique_ptr<MHD_Daemon, DaemonDeleter> daemon_;
};

}  // namespace service
