#include "service/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>
#include <variant>

#include "service/ForwardedFor.h"
#include "service/ServiceMetrics.h"

// How the limits of the contract map onto libmicrohttpd 0.9.75:
//
// - 414: libmicrohttpd keeps the request line and headers in a per-connection memory pool and answers 414
//   with its own HTML page when the line does not fit. The pool is made big enough (kConnectionMemory) for
//   request lines well past 32 KiB, so that this front measures the line itself and answers 414 with a line
//   of text. Only lines longer than the pool still get libmicrohttpd's page. The pool is mmap'ed, so pages a
//   connection never touches cost nothing.
// - The raw query comes from the request-line callback (MHD_OPTION_URI_LOG_CALLBACK), which sees the target
//   before libmicrohttpd splits and decodes it: the parser gets the bytes exactly as sent.
// - 503: connections past ours are answered 503 on their first request; past a little headroom above it the
//   acceptor closes them at once. libmicrohttpd's own limit must never be met: in 0.9.75 a worker thread
//   that meets it with a connection handed over by MHD_add_connection blocks on a lock of its own for good,
//   and with it every connection on that thread and the daemon's stop (a flood of connections did it). So
//   the acceptor counts, and libmicrohttpd's limit is set beyond what the descriptor limit lets a thread reach.
// - Accepting is ours (see Accept), so that connections are spread over the worker threads.
// - The request deadline: libmicrohttpd's idle time-out is reset by every byte, so a client trickling one
//   byte a second would hold its connection for ever. Each connection records since when a request has been
//   awaited; the watcher thread shuts down the socket of any connection whose request is late, and
//   libmicrohttpd then closes it as a connection the client broke off.
// - The client's end of stream: with MHD_USE_EPOLL, libmicrohttpd 0.9.75 registers each socket edge-triggered
//   (EPOLLIN|EPOLLOUT|EPOLLPRI|EPOLLET, no EPOLLRDHUP) and takes a read that returns fewer bytes than it asked
//   for as proof that the socket is drained: it reads again only after the next edge. When the client's last
//   bytes and its end of stream are both queued before libmicrohttpd reads (a half-close right after the
//   request: health checkers, `nc -N`, a busy worker), one edge covers both; the read returns the bytes, the
//   end of stream stays unread, and no edge follows. strace shows one recvfrom(fd, ..., 65536) = 8 and then
//   nothing until the deadline shut the socket down 5 s later. Answered keep-alive connections, request lines
//   alone, half lines, bytes that are no request and POST bodies cut short all sat out the deadline; an end
//   of stream that came in a wake-up of its own was seen at once. The watcher keeps every connection in an
//   epoll set of its own for EPOLLRDHUP. Once the client has ended its side and libmicrohttpd has read all it
//   sent (SIOCINQ 0), the watcher calls shutdown(SHUT_RD): in CLOSE_WAIT that changes nothing a read or a write
//   sees, but it wakes the socket's waiters, which is a new edge. libmicrohttpd then reads the end of stream
//   when it next wants bytes: after answering what it has whole (pipelined requests too), at once when the
//   request is incomplete. The wait for SIOCINQ 0 matters: a wake-up before libmicrohttpd has collected the
//   edge it is about to read on merges into that edge and is lost. A connection libmicrohttpd has suspended
//   is out of its epoll set, so the wake-up must then follow the resume.
// - The metrics are called as a plain class, not through an interface: at the open-file limit (which the
//   tests reach on purpose) UBSan's vptr check cannot open the pipe it probes memory with and reports every
//   call on a polymorphic object as one on an invalid vptr, although the object is sound.
// - 304: libmicrohttpd 0.9.75 writes "Content-Length: 0" into every 304 and has no way to leave it out
//   (with MHD_RF_INSANITY_HEADER_CONTENT_LENGTH a length of our own comes as a second header beside it).
//   Strictly a 304 may only carry the length of the 200; caches do not take Content-Length from a 304 (they
//   keep the stored one) and browsers ignore it, so the answer stands as libmicrohttpd frames it.
// - Answers are queued on the handler's last call, when the request is complete: an answer queued earlier
//   makes libmicrohttpd close the connection after it (which is what the early 413/414/503 answers want).
// - The render pool: a chart to draw is queued with its connection suspended (MHD_ALLOW_SUSPEND_RESUME), in the
//   handler's call after the one that completes the request (see Defer for why), the suspension made under the
//   queue's lock before a render thread can see the job; the render thread stores the
//   answer and calls MHD_resume_connection, and libmicrohttpd calls the handler again with the same request,
//   which then queues it. The resume may come before the handler has even returned from the suspending call; in
//   0.9.75 that call then simply follows (tried: a resume made and joined on another thread inside the handler
//   gives the answer on the next call, with no busy loop). libmicrohttpd must not stop while a connection is
//   suspended (it aborts), so every suspension is counted and resumed before the daemon stops.
// - A suspended connection is out of libmicrohttpd's sight: a client that closes or resets gives no callback,
//   and the connection never times out. The watcher's epoll set still has it: the handler re-arms its
//   EPOLLRDHUP when it queues a render, so an end of stream seen before is reported again. An end of stream
//   alone does not tell a client that has gone (close) from one that has only ended its sending side and waits
//   for its answer (a half-close, which must be answered): both are CLOSE_WAIT here, and a read sees 0 bytes in
//   both. Data sent to a closed socket draws a reset, so for an HTTP/1.1 request still queued the watcher sends
//   "HTTP/1.1 100 Continue" (an interim answer every HTTP/1.1 client must accept before the final one), under the
//   queue's lock so that no answer can be on its way at the same time, and watches for EPOLLHUP|EPOLLERR. A
//   closed client resets within a round trip and its render is taken off the queue and dropped unmade; a
//   half-closed one reads the 100 and later its answer. The probe is sent only when nothing of ours is still
//   unsent or unacknowledged (SIOCOUTQ 0), so it always goes whole, and only while no render thread is waiting
//   for work: with one waiting, the render is taken at once and there is nothing to save. HTTP/1.0 gets no
//   1xx: its queued charts are drawn even for a client that has gone.

namespace service {
namespace {

using SteadyClock = std::chrono::steady_clock;
using UriLogCallback = void* (*)(void* cls, const char* uri, MHD_Connection* connection);

constexpr std::size_t kConnectionMemory = 128 * 1024;
constexpr unsigned kConnectionHeadroomPerThread = 8;
constexpr unsigned kMinConnectionHeadroom = 16;
constexpr int kAcceptBatch = 64;  // connections taken per wake-up of the acceptor
constexpr int kWatchBatch = 64;   // events taken per wake-up of the watcher
// When the watcher looks again at a finished connection whose last bytes libmicrohttpd has not read yet:
// after 1 ms, then twice as long each time up to 128 ms. libmicrohttpd has an edge pending for them and
// usually reads them within microseconds; one that does not read (its buffer full of answers a client does
// not take) must not keep the watcher busy.
constexpr std::chrono::milliseconds kFirstDrainCheck{1};
constexpr std::chrono::milliseconds kLastDrainCheck{128};
constexpr std::uint64_t kWatcherWake = 0;  // the serial of the watcher's eventfd in its epoll set
// How long Shutdown lets the workers send the 503s of the charts it took off the queue.
constexpr std::chrono::milliseconds kLastAnswers{1000};

std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

struct ResponseDeleter {
  void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};
using ResponsePtr = std::unique_ptr<MHD_Response, ResponseDeleter>;

void FreeAnswer(void* answer) { delete static_cast<Answer*>(answer); }

// The format comes from libmicrohttpd; the attribute lets the compiler check the forwarding.
// Set on a worker thread while the handler closes the connection of a queued client that has gone: the
// "internal error" libmicrohttpd then reports for it is none.
thread_local bool tClosingOnPurpose = false;

__attribute__((format(printf, 2, 0))) void LogLibraryMessage(void*, const char* format, va_list arguments) {
  // libmicrohttpd's messages end with a newline of their own.
  char line[512];
  std::vsnprintf(line, sizeof line, format, arguments);
  if (std::exchange(tClosingOnPurpose, false) && std::strncmp(line, "Application reported internal error", 35) == 0)
    return;
  std::fprintf(stderr, "vantile-chartd: libmicrohttpd: %s", line);
}

std::string PeerOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return "-";
  const sockaddr* address = info->client_addr;
  const bool v6 = address->sa_family == AF_INET6;
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (getnameinfo(address, v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "-";
  char text[NI_MAXHOST + NI_MAXSERV + 4];
  std::snprintf(text, sizeof text, v6 ? "[%s]:%s" : "%s:%s", host, port);
  return text;
}

// A connection limit for libmicrohttpd that no thread of its pool can reach, whatever the spread: each thread
// gets a share of it at least as large as the number of descriptors the process may ever open.
unsigned UnreachableConnectionLimit(unsigned threads) {
  constexpr rlim_t kMostDescriptors = rlim_t{1} << 20;  // also for an unlimited hard limit
  rlimit limit{};
  const rlim_t descriptors =
      getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min(limit.rlim_max, kMostDescriptors) : kMostDescriptors;
  return static_cast<unsigned>(
      std::min<rlim_t>(descriptors * threads, std::numeric_limits<unsigned>::max()));
}

// The path of a request target. A server must take the absolute form too ("http://host/chart", as a proxy
// sends it), whose path starts after the authority.
std::string_view OriginPath(std::string_view url) {
  if (url.starts_with('/')) return url;
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0 || url.substr(0, scheme).find('/') != std::string_view::npos)
    return url;
  const std::size_t path = url.find('/', scheme + 3);
  return path == std::string_view::npos ? std::string_view("/") : url.substr(path);
}

// The announced body length, or 0 when none is announced (or it is not a plain number).
// The client's IP address as bytes, after a byte for its family: the port is left out, so that every
// connection of one host is one client for the scheduler.
std::string PeerKey(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return "-";
  const sockaddr* address = info->client_addr;
  std::string key(1, '-');
  if (address->sa_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    key.front() = '4';
    key.append(reinterpret_cast<const char*>(&in), sizeof in);
  } else if (address->sa_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    key.front() = '6';
    key.append(reinterpret_cast<const char*>(&in6), sizeof in6);
  }
  return key;
}

// The last X-Forwarded-For line of the request: the one whose last entry the nearest balancer wrote.
MHD_Result CollectLastForwardedFor(void* last, MHD_ValueKind, const char* key, const char* value) {
  if (strcasecmp(key, "X-Forwarded-For") == 0 && value != nullptr) *static_cast<std::string*>(last) = value;
  return MHD_YES;
}

std::size_t AnnouncedLength(MHD_Connection* connection) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (value == nullptr) return 0;
  std::size_t length = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    length = std::min<std::size_t>(length * 10 + static_cast<std::size_t>(*c - '0'), kMaxPostBody + 1);
  }
  return length;
}

// Every If-None-Match line of the request, joined by ", " as a list field may be.
MHD_Result CollectIfNoneMatch(void* joined, MHD_ValueKind, const char* key, const char* value) {
  if (strcasecmp(key, MHD_HTTP_HEADER_IF_NONE_MATCH) == 0 && value != nullptr) {
    auto& text = *static_cast<std::string*>(joined);
    if (!text.empty()) text += ", ";
    text += value;
  }
  return MHD_YES;
}

// A socket listening on `address`, non-blocking; throws std::runtime_error with the system's reason.
int OpenListener(const sockaddr_storage& address) {
  const int family = address.ss_family;
  if (family != AF_INET && family != AF_INET6)
    throw std::invalid_argument("HttpServer listens on an IPv4 or IPv6 address only");
  const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // restart while old connections linger
  if (family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    close(fd);
    throw std::runtime_error(std::strerror(error));
  }
  return fd;
}

}  // namespace

struct HttpServer::Connection {
  int fd = -1;
  std::uint64_t serial = 0;
  std::string peerKey;     // the scheduler's key for the client: its IP address (PeerKey)
  std::atomic<RenderTicket> queued{0};  // the render its request has queued, 0 for none
  bool overLimit = false;  // opened while the server already had maxConnections open
  bool dropped = false;    // the watcher shut it down for being late; guarded by connectionsMutex_
  // Since when (steady clock, ns) a request has been awaited on it; 0 while a whole request is answered.
  std::atomic<std::int64_t> awaitingSince{0};
};

struct HttpServer::Request {
  Connection* connection = nullptr;
  std::string target;  // as sent
  SteadyClock::time_point start;
  std::chrono::system_clock::time_point wallStart;
  std::string method;
  bool headersSeen = false;
  bool answered = false;
  bool bodyTooLarge = false;
  std::string body;
  int status = 0;
  std::string_view format = "none";  // the answer's, a string literal
  std::size_t bytes = 0;
  // Where its deferred answer is. Reading: none (or not yet); Deferring: `deferred` waits for the handler's next
  // call to be queued; the others are set before the connection is suspended (Queued) or resumed (Ready with
  // `ready`, Dropped).
  enum class Stage { Reading, Deferring, Queued, Ready, Dropped };
  std::atomic<Stage> stage{Stage::Reading};
  DeferredAnswer deferred;
  bool http11 = false;  // the request's version: whether an interim 100 may be sent
  Answer ready;
};

// A deferred answer waiting for, or being made on, a render thread; its connection is suspended meanwhile.
struct HttpServer::RenderJob {
  MHD_Connection* connection = nullptr;
  Request* request = nullptr;
  std::function<Answer()> make;
  SteadyClock::time_point queued;
  bool probed = false;  // the watcher has sent it an interim 100 (guarded by the queue's lock)
};

// libmicrohttpd's callbacks. `cls` is always the server. They are called from libmicrohttpd's C frames, which
// an exception must not unwind: each one catches what it can throw (only std::bad_alloc) and fails the
// connection instead.
struct HttpServerCallbacks {
  static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) noexcept {
    auto& server = *static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      const int fd = info != nullptr ? info->connect_fd : -1;
      *socketContext = nullptr;
      try {
        auto state = std::make_unique<HttpServer::Connection>();
        state->fd = fd;
        state->peerKey = PeerKey(connection);
        state->awaitingSince = SteadyNanoseconds();
        {
          std::lock_guard lock(server.connectionsMutex_);
          state->serial = ++server.lastSerial_;
          server.connections_.emplace(state->serial, state.get());
          state->overLimit = server.connections_.size() > server.options_.maxConnections;
        }
        *socketContext = state.release();
        if (server.options_.metrics) server.options_.metrics->ConnectionOpened();
      } catch (...) {
        // Untracked, the connection would escape the request deadline: end it now.
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
        return;
      }
      // One report when the client ends its side (or the connection fails). Closing the socket takes it out
      // of the set. Should this fail (out of kernel memory), the deadline still ends a finished connection.
      epoll_event watch{};
      watch.events = EPOLLRDHUP | EPOLLONESHOT;
      watch.data.u64 = static_cast<HttpServer::Connection*>(*socketContext)->serial;
      epoll_ctl(server.watch_.fd, EPOLL_CTL_ADD, fd, &watch);
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      auto* state = static_cast<HttpServer::Connection*>(*socketContext);
      if (state == nullptr) return;
      {
        std::lock_guard lock(server.connectionsMutex_);
        server.lastActivity_ = SteadyNanoseconds();
        server.connections_.erase(state->serial);
      }
      delete state;
      *socketContext = nullptr;
      if (server.options_.metrics) server.options_.metrics->ConnectionClosed();
    }
  }

  // Null when out of memory; OnAccess then drops the connection.
  static void* OnRequestLine(void* cls, const char* uri, MHD_Connection* connection) noexcept {
    auto& server = *static_cast<HttpServer*>(cls);
    try {
      auto request = std::make_unique<HttpServer::Request>();
      if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
        request->connection = static_cast<HttpServer::Connection*>(info->socket_context);
      request->target = uri;
      request->start = SteadyClock::now();
      request->wallStart = std::chrono::system_clock::now();
      ++server.requestsUnderWay_;
      if (server.options_.metrics) server.options_.metrics->RequestStarted();
      return request.release();
    } catch (...) {
      return nullptr;
    }
  }

  static MHD_Result OnAccess(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* uploadData, std::size_t* uploadDataSize,
                             void** requestContext) noexcept {
    try {
      return Access(*static_cast<HttpServer*>(cls), connection, url, method, version, uploadData, uploadDataSize,
                    static_cast<HttpServer::Request*>(*requestContext));
    } catch (...) {
      return MHD_NO;  // libmicrohttpd closes the connection
    }
  }

  static MHD_Result Access(HttpServer& server, MHD_Connection* connection, const char* url, const char* method,
                           const char* version, const char* uploadData, std::size_t* uploadDataSize,
                           HttpServer::Request* request) {
    if (request == nullptr) return MHD_NO;  // the request-line callback ran out of memory
    if (request->stage.load(std::memory_order_acquire) != HttpServer::Request::Stage::Reading)
      return Resumed(server, connection, *request);
    if (request->answered) {  // an early answer is queued; the rest of the body is not wanted
      *uploadDataSize = 0;
      return MHD_YES;
    }

    if (!request->headersSeen) {
      request->headersSeen = true;
      request->method = method;
      const std::size_t lineLength = request->method.size() + 1 + request->target.size() + 1 + std::strlen(version);
      if (request->connection != nullptr && request->connection->overLimit) {
        if (server.options_.metrics) {
          server.options_.metrics->ConnectionRefused();
          server.options_.metrics->Unavailable(UnavailableReason::ConnectionLimit);
        }
        return Queue(server, connection, *request,
                     TextAnswer(MHD_HTTP_SERVICE_UNAVAILABLE, "too many connections; try again later"));
      }
      if (lineLength > kMaxRequestLine)
        return Queue(server, connection, *request,
                     TextAnswer(MHD_HTTP_URI_TOO_LONG,
                                "request line of " + std::to_string(lineLength) + " bytes is too long; at most " +
                                    std::to_string(kMaxRequestLine) + " are accepted (send long data as a POST body)"));
      if (AnnouncedLength(connection) > kMaxPostBody)
        return Queue(server, connection, *request, BodyTooLarge());
      return MHD_YES;
    }

    if (*uploadDataSize != 0) {
      if (!request->bodyTooLarge) {
        if (request->body.size() + *uploadDataSize > kMaxPostBody) {
          request->bodyTooLarge = true;
          request->body = std::string();
        } else {
          request->body.append(uploadData, *uploadDataSize);
        }
      }
      *uploadDataSize = 0;
      return MHD_YES;
    }

    // The whole request is here: the deadline no longer applies.
    if (request->connection != nullptr) request->connection->awaitingSince = 0;
    if (request->bodyTooLarge) return Queue(server, connection, *request, BodyTooLarge());

    std::string_view target = request->target;
    const std::size_t mark = target.find('?');
    const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    std::string ifNoneMatch;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectIfNoneMatch, &ifNoneMatch);
    std::variant<Answer, DeferredAnswer> answer;
    try {
      answer = server.options_.handler(
          HttpRequest{request->method, OriginPath(url), query, request->body, ifNoneMatch});
    } catch (const std::exception& error) {
      answer = TextAnswer(MHD_HTTP_INTERNAL_SERVER_ERROR, std::string("internal error: ") + error.what());
    } catch (...) {
      answer = TextAnswer(MHD_HTTP_INTERNAL_SERVER_ERROR, "internal error");
    }
    if (auto* deferred = std::get_if<DeferredAnswer>(&answer))
      return Defer(server, connection, *request, version, std::move(*deferred));
    return Queue(server, connection, *request, std::move(std::get<Answer>(answer)));
  }

  // The scheduler's key for the request's client (see HttpServerOptions::trustForwardedFor). `forwarded` holds
  // the key when it comes from the request.
  static std::string_view ClientOf(HttpServer& server, MHD_Connection* connection, HttpServer::Request& request,
                                   std::string& forwarded) {
    if (server.options_.trustForwardedFor) {
      MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectLastForwardedFor, &forwarded);
      const std::string_view client = LastForwardedClient(forwarded);
      if (!client.empty()) {
        forwarded = std::string("f").append(client);  // apart from every peer key, which starts 4, 6 or -
        return forwarded;
      }
    }
    return request.connection != nullptr ? std::string_view(request.connection->peerKey) : std::string_view("-");
  }

  // Makes a deferred answer at once without a pool, or when it is cheap and nothing is queued; otherwise
  // leaves it for the handler's next call, which queues it (Enqueue). That call comes at once: libmicrohttpd
  // calls the handler again for a whole request that has no answer yet. Suspending only then matters: a
  // connection suspended in the call that completes its request keeps libmicrohttpd's "waiting to read" state
  // (0.9.75 does not update the state of a suspended connection), and on resume libmicrohttpd reads before it
  // calls the handler, so the end of stream of a client that has half-closed meanwhile closes the connection
  // unanswered. Suspended from the next call, the connection waits for the application, and is answered first.
  static MHD_Result Defer(HttpServer& server, MHD_Connection* connection, HttpServer::Request& request,
                          const char* version, DeferredAnswer deferred) {
    if (!server.renderQueue_ ||
        (deferred.cost <= server.options_.inlineRenderCost && server.renderQueue_->Size() == 0)) {
      Answer answer = deferred.make();
      if (ServiceMetrics* metrics = server.options_.metrics) metrics->Rendered();
      return Queue(server, connection, request, std::move(answer));
    }
    request.deferred = std::move(deferred);
    request.http11 = std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0;
    request.stage.store(HttpServer::Request::Stage::Deferring, std::memory_order_relaxed);
    return MHD_YES;
  }

  // Queues the request's deferred answer for the render pool with the connection suspended, or answers 503
  // when the queue refuses it.
  static MHD_Result Enqueue(HttpServer& server, MHD_Connection* connection, HttpServer::Request& request) {
    ServiceMetrics* const metrics = server.options_.metrics;
    std::string forwarded;
    const std::string_view client = ClientOf(server, connection, request, forwarded);
    HttpServer::Connection* const state = request.connection;
    const std::uint32_t cost = request.deferred.cost;
    HttpServer::RenderJob job{connection, &request, std::move(request.deferred.make), SteadyClock::now(), false};
    const auto pushed = server.renderQueue_->Push(
        client, cost, job, [&](RenderTicket ticket, HttpServer::RenderJob&) noexcept {
          MHD_suspend_connection(connection);
          request.stage.store(HttpServer::Request::Stage::Queued, std::memory_order_relaxed);
          ++server.suspended_;
          if (metrics) metrics->RenderQueued();
          if (state == nullptr) return;
          state->queued = ticket;
          // An end of stream reported before is reported again, now that it may mean a queued render to drop.
          epoll_event watch{};
          watch.events = EPOLLRDHUP | EPOLLONESHOT;
          watch.data.u64 = state->serial;
          epoll_ctl(server.watch_.fd, EPOLL_CTL_MOD, state->fd, &watch);
        });
    if (const auto* refusal = std::get_if<RenderRefusal>(&pushed))
      return Queue(server, connection, request, Refused(server, *refusal));
    return MHD_YES;
  }

  // The handler's call after Defer, after a resume, or (should libmicrohttpd call it early) while the render is
  // pending.
  static MHD_Result Resumed(HttpServer& server, MHD_Connection* connection, HttpServer::Request& request) {
    switch (request.stage.load(std::memory_order_acquire)) {
      case HttpServer::Request::Stage::Ready:
        return Queue(server, connection, request, std::move(request.ready));
      case HttpServer::Request::Stage::Dropped:
        tClosingOnPurpose = true;
        return MHD_NO;  // the client has gone: libmicrohttpd closes the connection
      case HttpServer::Request::Stage::Deferring:
        return Enqueue(server, connection, request);
      case HttpServer::Request::Stage::Queued:
      case HttpServer::Request::Stage::Reading:
        break;
    }
    MHD_suspend_connection(connection);  // its resume is still to come
    return MHD_YES;
  }

  static void OnCompleted(void* cls, MHD_Connection* connection, void** requestContext,
                          MHD_RequestTerminationCode termination) noexcept {
    auto& server = *static_cast<HttpServer*>(cls);
    std::unique_ptr<HttpServer::Request> request(static_cast<HttpServer::Request*>(*requestContext));
    *requestContext = nullptr;
    if (!request) return;
    if (request->connection != nullptr) request->connection->awaitingSince = SteadyNanoseconds();
    if (server.options_.metrics)
      server.options_.metrics->RequestFinished(request->status, request->format, SteadyClock::now() - request->start);
    if (server.options_.accessLog) {
      try {
        AccessRecord record;
        record.time = request->wallStart;
        record.peer = PeerOf(connection);
        record.method = std::move(request->method);
        record.target = std::move(request->target);
        // An answer that did not go out whole (the client left, the service stopped) was not sent.
        const bool sent = termination == MHD_REQUEST_TERMINATED_COMPLETED_OK;
        record.status = sent ? request->status : 0;
        record.bytes = sent ? request->bytes : 0;
        record.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - request->start);
        server.options_.accessLog(record);
      } catch (...) {
        // A log line that cannot be made or written must not take the worker thread down.
      }
    }
    request.reset();
    if (--server.requestsUnderWay_ == 0 && server.stopping_) {
      std::lock_guard lock(server.stateMutex_);
      server.stateChanged_.notify_all();
    }
  }

  // A 503 for a render the queue refused, with the time the queue would take to drain.
  static Answer Refused(HttpServer& server, RenderRefusal refusal) {
    if (ServiceMetrics* metrics = server.options_.metrics) {
      metrics->Unavailable(refusal == RenderRefusal::ClientQueueFull ? UnavailableReason::ClientQueueFull
                           : refusal == RenderRefusal::QueueFull     ? UnavailableReason::QueueFull
                                                                     : UnavailableReason::Stopping);
    }
    return RetryLater(server, std::string(RefusalReason(refusal)));
  }

  static Answer RetryLater(HttpServer& server, std::string reason) {
    const std::uint64_t threads = std::max<std::size_t>(1, server.renderers_.size());
    const std::uint64_t microseconds = server.renderQueue_->QueuedCost() / threads;
    Answer answer = TextAnswer(MHD_HTTP_SERVICE_UNAVAILABLE, std::move(reason));
    const std::uint64_t seconds = std::max<std::uint64_t>(1, (microseconds + 999999) / 1000000);
    answer.headers.emplace_back("Retry-After", std::to_string(seconds));
    return answer;
  }

  static Answer BodyTooLarge() {
    return TextAnswer(MHD_HTTP_CONTENT_TOO_LARGE,
                      "request body is too large; at most " + std::to_string(kMaxPostBody) + " bytes are accepted");
  }

  static MHD_Result Queue(HttpServer& server, MHD_Connection* connection, HttpServer::Request& request,
                          Answer answer) {
    request.answered = true;
    auto owned = std::make_unique<Answer>(std::move(answer));
    ResponsePtr response(MHD_create_response_from_buffer_with_free_callback_cls(
        owned->body.size(), owned->body.data(), &FreeAnswer, owned.get()));
    if (!response) return MHD_NO;
    const Answer& sent = *owned.release();  // the response owns it now
    bool ok = sent.contentType.empty() ||  // a 304 has none
              MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONTENT_TYPE, sent.contentType.c_str()) ==
                  MHD_YES;
    for (const auto& [name, value] : sent.headers)
      ok = ok && MHD_add_response_header(response.get(), name.c_str(), value.c_str()) == MHD_YES;
    if (server.stopping_)
      ok = ok && MHD_add_response_header(response.get(), MHD_HTTP_HEADER_CONNECTION, "close") == MHD_YES;
    if (!ok) return MHD_NO;
    request.status = sent.status;
    request.format = sent.format;
    request.bytes = request.method == MHD_HTTP_METHOD_HEAD ? 0 : sent.body.size();
    return MHD_queue_response(connection, static_cast<unsigned>(sent.status), response.get());
  }
};

void HttpServer::DaemonDeleter::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

HttpServer::Descriptor::~Descriptor() {
  if (fd >= 0) close(fd);
}

HttpServer::HttpServer(HttpServerOptions options) : options_(std::move(options)) {
  listener_.fd = options_.listenFd;  // a passed socket is ours from here on
  if (!options_.handler) throw std::invalid_argument("HttpServer needs a request handler");
  if (listener_.fd >= 0) {
    // The acceptor takes what is queued without blocking; the socket stays the caller's kind (TCP).
    const int flags = fcntl(listener_.fd, F_GETFL);
    if (flags < 0 || fcntl(listener_.fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(listener_.fd, F_SETFD, FD_CLOEXEC) != 0)
      throw std::runtime_error(std::string("cannot use the socket passed: ") + std::strerror(errno));
  } else {
    listener_.fd = OpenListener(options_.address);
  }
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  if (getsockname(listener_.fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0)
    port_ = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
  lastActivity_ = SteadyNanoseconds();
  wake_.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  watcherWake_.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_.fd < 0 || watcherWake_.fd < 0)
    throw std::runtime_error(std::string("cannot make an eventfd: ") + std::strerror(errno));
  watch_.fd = epoll_create1(EPOLL_CLOEXEC);
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.u64 = kWatcherWake;
  if (watch_.fd < 0 || epoll_ctl(watch_.fd, EPOLL_CTL_ADD, watcherWake_.fd, &stop) != 0)
    throw std::runtime_error(std::string("cannot make an epoll set: ") + std::strerror(errno));

  if (options_.renderThreads > 0) renderQueue_ = std::make_unique<RenderQueue<RenderJob>>(options_.renderLimits);
  const unsigned threads = std::max(1U, options_.threads);
  const unsigned headroom = std::max(kMinConnectionHeadroom, kConnectionHeadroomPerThread * threads);
  acceptLimit_ = std::size_t{std::max(1U, options_.maxConnections)} + headroom;
  daemon_.reset(MHD_start_daemon(
      MHD_USE_NO_LISTEN_SOCKET | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_ERROR_LOG |
          (renderQueue_ ? MHD_ALLOW_SUSPEND_RESUME : 0),
      0, nullptr, nullptr,
      &HttpServerCallbacks::OnAccess, this,
      MHD_OPTION_EXTERNAL_LOGGER, &LogLibraryMessage, nullptr,  // first, or early messages miss it
      MHD_OPTION_THREAD_POOL_SIZE, threads,
      MHD_OPTION_CONNECTION_LIMIT, UnreachableConnectionLimit(threads),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
      MHD_OPTION_CONNECTION_TIMEOUT, std::max(1U, options_.idleTimeoutSeconds),
      // Through the variable arguments the callbacks go as the plain function types libmicrohttpd reads.
      MHD_OPTION_URI_LOG_CALLBACK, static_cast<UriLogCallback>(&HttpServerCallbacks::OnRequestLine), this,
      MHD_OPTION_NOTIFY_CONNECTION, static_cast<MHD_NotifyConnectionCallback>(&HttpServerCallbacks::OnConnection),
      this,
      MHD_OPTION_NOTIFY_COMPLETED, static_cast<MHD_RequestCompletedCallback>(&HttpServerCallbacks::OnCompleted),
      this,
      MHD_OPTION_END));
  if (!daemon_) throw std::runtime_error("libmicrohttpd did not start (out of memory or threads)");
  watcher_ = std::thread([this] { Watch(); });
  try {
    for (unsigned i = 0; i < options_.renderThreads; ++i) renderers_.emplace_back([this] { Render(); });
    acceptor_ = std::thread([this] { Accept(); });
  } catch (...) {
    // A joinable thread left to the member destructors would end the program.
    StopRendering();
    StopWatcher();
    throw;
  }
}

HttpServer::~HttpServer() {
  StopAccepting();
  StopRendering();
  daemon_.reset();
  StopWatcher();
}

void HttpServer::Shutdown(std::chrono::milliseconds grace) {
  if (!daemon_) return;
  const SteadyClock::time_point graceEnds = SteadyClock::now() + grace;  // counted from the stop, not after it
  stopping_ = true;
  StopAccepting();
  {
    std::unique_lock lock(stateMutex_);
    stateChanged_.wait_until(lock, graceEnds, [this] { return requestsUnderWay_ == 0; });
  }
  StopRendering();
  {
    // The 503s of the charts still queued are sent by the workers once their connections are resumed; a stop
    // now would close those connections unanswered.
    std::unique_lock lock(stateMutex_);
    stateChanged_.wait_for(lock, kLastAnswers, [this] { return requestsUnderWay_ == 0; });
  }
  daemon_.reset();
  StopWatcher();
}

// The render threads: each takes the next render the scheduler picks, makes it and resumes its connection.
void HttpServer::Render() {
  while (std::optional<RenderQueue<RenderJob>::Taken> taken = renderQueue_->Take()) {
    RenderJob& job = taken->job;
    if (options_.metrics) options_.metrics->RenderTaken(SteadyClock::now() - job.queued);
    Answer answer;
    try {
      answer = job.make();
    } catch (...) {
      // make never throws by its contract; should it, the client still gets an answer.
      answer = TextAnswer(MHD_HTTP_INTERNAL_SERVER_ERROR, "internal error");
    }
    if (options_.metrics) options_.metrics->Rendered();
    Resume(job, std::move(answer), Outcome::Answered);
  }
}

void HttpServer::Resume(RenderJob& job, Answer answer, Outcome outcome) {
  Request& request = *job.request;
  request.ready = std::move(answer);
  if (request.connection != nullptr) request.connection->queued = 0;
  request.stage.store(outcome == Outcome::Answered ? Request::Stage::Ready : Request::Stage::Dropped,
                      std::memory_order_release);
  // From here on libmicrohttpd may answer and free the request on its own thread.
  MHD_resume_connection(job.connection);
  if (--suspended_ == 0 && renderingStopped_) {
    std::lock_guard lock(stateMutex_);
    stateChanged_.notify_all();
  }
}

// Closes the render queue, answers what is still queued 503, lets the renders under way finish and waits for
// every suspended connection to be resumed, so that libmicrohttpd may stop. Idempotent.
void HttpServer::StopRendering() {
  if (!renderQueue_) return;
  renderQueue_->Close();
  renderingStopped_ = true;
  std::vector<RenderJob> left;
  try {
    left = renderQueue_->Drain();
  } catch (const std::bad_alloc&) {
    // The render threads make them instead: after Close they take what is queued before they end.
  }
  for (RenderJob& job : left) {
    if (options_.metrics) options_.metrics->RenderDropped(false);
    Resume(job, HttpServerCallbacks::Refused(*this, RenderRefusal::Closed), Outcome::Answered);
  }
  for (std::thread& renderer : renderers_) {
    if (renderer.joinable()) renderer.join();
  }
  std::unique_lock lock(stateMutex_);
  stateChanged_.wait(lock, [this] { return suspended_ == 0; });
}

void HttpServer::StopAccepting() {
  if (acceptor_.joinable()) {
    const std::uint64_t one = 1;
    if (write(wake_.fd, &one, sizeof one) < 0) {
      // Only a full counter fails, and then the acceptor is being woken already.
    }
    acceptor_.join();
  }
  // From here on connecting clients are refused by the system.
  if (listener_.fd >= 0) close(std::exchange(listener_.fd, -1));
}

// libmicrohttpd's own accepting lets the first worker to wake take a whole burst of connections, and with
// keep-alive they stay on it: one core rendered while the other idled. Connections handed over with
// MHD_add_connection are spread over the workers by socket number, skipping full ones.
void HttpServer::Accept() {
  bool troubleReported = false;  // one line per spell of failures, not one per attempt
  // Waits up to 100 ms, or less if the server is stopped meanwhile.
  const auto pause = [this] {
    pollfd wake{wake_.fd, POLLIN, 0};
    poll(&wake, 1, 100);
  };
  for (;;) {
    if (IdleLongEnough()) {
      if (options_.onIdle) options_.onIdle();
      return;
    }
    pollfd events[2] = {{listener_.fd, POLLIN, 0}, {wake_.fd, POLLIN, 0}};
    if (poll(events, 2, AcceptWaitMs()) < 0) {
      if (errno == EINTR) continue;
      // Only a shortage of kernel memory makes poll fail here; giving up would leave a service that runs
      // but takes no connections.
      if (!troubleReported)
        std::fprintf(stderr, "vantile-chartd: cannot wait for connections: %s\n", std::strerror(errno));
      troubleReported = true;
      pause();
      continue;
    }
    if (events[1].revents != 0) return;
    if ((events[0].revents & POLLIN) == 0) continue;
    // A bounded batch, so that a steady stream of new connections cannot keep a stop request waiting.
    for (int batch = 0; batch < kAcceptBatch; ++batch) {
      sockaddr_storage peer{};
      socklen_t peerLength = sizeof peer;
      const int client = accept4(listener_.fd, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          const bool descriptors = errno == EMFILE || errno == ENFILE;
          if (!troubleReported)
            std::fprintf(stderr, "vantile-chartd: cannot accept connections: %s%s\n", std::strerror(errno),
                         descriptors ? "; clients wait until others close (raise the open-file limit, ulimit -n, "
                                       "or lower --max-connections)"
                                     : "; clients wait until memory is free again");
          troubleReported = true;
          pause();  // let connections close before trying again
        }
        break;
      }
      troubleReported = false;
      lastActivity_ = SteadyNanoseconds();
      // Connections handed over but not yet started by their worker are not counted, so a burst may pass the
      // limit by what the workers have not taken in yet; they are answered 503 like the rest.
      bool full = false;
      {
        std::lock_guard lock(connectionsMutex_);
        full = connections_.size() >= acceptLimit_;
      }
      if (full) {
        close(client);
        if (options_.metrics) options_.metrics->ConnectionRefused();
        continue;
      }
      // libmicrohttpd closes the socket itself when it cannot take it.
      MHD_add_connection(daemon_.get(), client, reinterpret_cast<const sockaddr*>(&peer), peerLength);
    }
  }
}

// Idle means no connection open, none accepted or closed within stopWhenIdle, and no request under way. A
// connection just handed to libmicrohttpd is not in connections_ until its worker starts it, microseconds
// later; the stopWhenIdle since its accept covers that.
bool HttpServer::IdleLongEnough() {
  if (options_.stopWhenIdle <= std::chrono::milliseconds::zero() || requestsUnderWay_ != 0) return false;
  std::lock_guard lock(connectionsMutex_);
  const std::int64_t idle =
      std::chrono::duration_cast<std::chrono::nanoseconds>(options_.stopWhenIdle).count();
  return connections_.empty() && SteadyNanoseconds() - lastActivity_ >= idle;
}

int HttpServer::AcceptWaitMs() const {
  if (options_.stopWhenIdle <= std::chrono::milliseconds::zero()) return -1;
  // Connections that stay open keep it from being idle; a look four times a second notices their end.
  constexpr std::int64_t kLongestWaitMs = 250;
  const std::int64_t leftMs =
      (std::chrono::duration_cast<std::chrono::nanoseconds>(options_.stopWhenIdle).count() -
       (SteadyNanoseconds() - lastActivity_) + 999'999) / 1'000'000;
  return static_cast<int>(leftMs > 0 ? std::min(leftMs, kLongestWaitMs) : kLongestWaitMs);
}

void HttpServer::StopWatcher() {
  if (!watcher_.joinable()) return;
  const std::uint64_t one = 1;
  if (write(watcherWake_.fd, &one, sizeof one) < 0) {
    // Only a full counter fails, and then the watcher is being woken already.
  }
  watcher_.join();
}

// The watcher: ends what libmicrohttpd would leave open. Clients that have ended their side are woken for
// libmicrohttpd once it has read all they sent (see the opening comment); every interval, connections whose
// request is late are shut down.
void HttpServer::Watch() {
  const auto interval = std::clamp(options_.requestDeadline / 5, std::chrono::milliseconds(10),
                                   std::chrono::milliseconds(250));
  std::vector<Finished> finished;  // connections whose client has ended its side, not yet woken
  auto nextScan = SteadyClock::now() + interval;
  epoll_event events[kWatchBatch];
  for (;;) {
    auto wakeAt = nextScan;
    for (const Finished& connection : finished) wakeAt = std::min(wakeAt, connection.checkAt);
    const auto untilWake = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - SteadyClock::now());
    // A failed wait (EINTR, or no kernel memory) is taken as a time-out.
    const int count = epoll_wait(watch_.fd, events, kWatchBatch,
                                 static_cast<int>(std::max<std::int64_t>(0, untilWake.count())));
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == kWatcherWake) return;
      if (renderQueue_) NoticeQueuedEnd(events[i].data.u64, events[i].events);
      finished.push_back(Finished{events[i].data.u64, SteadyClock::now(), kFirstDrainCheck});
    }
    if (!finished.empty()) PokeFinished(finished);
    if (SteadyClock::now() >= nextScan) {
      DropLate();
      nextScan = SteadyClock::now() + interval;
    }
  }
}

// Wakes libmicrohttpd for each finished connection due for a check that it has read whole, and forgets
// those and the closed ones; the others are checked again later.
void HttpServer::PokeFinished(std::vector<Finished>& finished) {
  const auto now = SteadyClock::now();
  std::lock_guard lock(connectionsMutex_);
  std::erase_if(finished, [this, now](Finished& entry) {
    if (entry.checkAt > now) return false;
    const auto found = connections_.find(entry.serial);
    if (found == connections_.end()) return true;
    const int fd = found->second->fd;
    int unread = 0;
    if (ioctl(fd, SIOCINQ, &unread) == 0 && unread > 0) {
      entry.checkAt = now + entry.wait;
      entry.wait = std::min(entry.wait * 2, kLastDrainCheck);
      return false;
    }
    shutdown(fd, SHUT_RD);
    return true;
  });
}

// A queued render whose client has ended its side is probed, and dropped once the client proves gone (see the
// opening comment).
void HttpServer::NoticeQueuedEnd(std::uint64_t serial, std::uint32_t events) {
  RenderTicket ticket = 0;
  int fd = -1;
  {
    std::lock_guard lock(connectionsMutex_);
    const auto found = connections_.find(serial);
    if (found == connections_.end()) return;
    ticket = found->second->queued;
    fd = found->second->fd;
  }
  if (ticket == 0) return;
  bool gone = (events & (EPOLLHUP | EPOLLERR)) != 0;
  if (!gone && renderQueue_->WaitingTakers() == 0) {
    // While the job is queued its connection is suspended, so the socket is open and nothing else writes on it.
    renderQueue_->IfQueued(ticket, [&](RenderJob& job) noexcept {
      int unsent = 0;
      if (job.probed || !job.request->http11 || ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent != 0) return;
      job.probed = true;
      static constexpr char kProbe[] = "HTTP/1.1 100 Continue\r\n\r\n";
      if (send(fd, kProbe, sizeof kProbe - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        gone = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
        return;
      }
      epoll_event watch{};
      watch.events = EPOLLONESHOT;  // EPOLLHUP and EPOLLERR are always reported
      watch.data.u64 = serial;
      epoll_ctl(watch_.fd, EPOLL_CTL_MOD, fd, &watch);
    });
  }
  if (!gone) return;
  if (std::optional<RenderJob> job = renderQueue_->Cancel(ticket)) {
    if (options_.metrics) options_.metrics->RenderDropped(true);
    Resume(*job, Answer(), Outcome::Dropped);
  }
}

void HttpServer::DropLate() {
  const std::int64_t deadline =
      std::chrono::duration_cast<std::chrono::nanoseconds>(options_.requestDeadline).count();
  const std::int64_t now = SteadyNanoseconds();
  std::lock_guard lock(connectionsMutex_);
  for (const auto& [serial, connection] : connections_) {
    const std::int64_t since = connection->awaitingSince;
    if (since != 0 && !connection->dropped && now - since > deadline) {
      // libmicrohttpd sees the end of the stream and closes the connection on its own thread.
      shutdown(connection->fd, SHUT_RDWR);
      connection->dropped = true;
      if (options_.metrics) options_.metrics->SlowClientDropped();
    }
  }
}

}  // namespace service
