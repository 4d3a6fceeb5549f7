/*
 * Runs a scriptable HTTP/1.1 server on the loopback interface for tests. An acceptor thread waits
 * on the listening socket and starts one thread per accepted connection; each reads requests,
 * records the well-formed ones under the mutex, asks the handler for a reply and writes it. Every
 * socket is non-blocking, so each wait goes through WaitFor, which polls the socket together with
 * a wake pipe. The destructor sets `stopping`, writes to that pipe once so that every current and
 * later wait ends, then joins the acceptor before the connection threads. Malformed or oversized
 * requests get an error status without reaching the handler and end their connection.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxRequestBody = 1024 * 1024;
constexpr std::chrono::seconds kRequestTime{10};
constexpr std::chrono::seconds kLingerTime{2};

// ASCII only; other bytes compare unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Statuses not listed get the placeholder phrase "Status".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Owns one descriptor and closes it on Reset or destruction; -1 means none.
class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const noexcept { return fd_; }
  void Reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::system_error SystemError(const char* what) { return {errno, std::generic_category(), what}; }

}  // namespace

bool HttpRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return EqualNoCase(h.first, name); });
}

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualNoCase(key, name)) return value;
  }
  return {};
}

// The lambda keeps its own copy of `reply` and returns a copy of it for each request.
LoopbackHttpServer::Handler AlwaysReply(HttpReply reply) {
  return [reply = std::move(reply)](const HttpRequest&) { return reply; };
}

struct LoopbackHttpServer::State {
  enum class Wait { kReady, kStopped, kTimedOut };

  Handler handler;
  Connections kept = Connections::CloseEach;
  Fd listener;
  Fd wakeRead;
  Fd wakeWrite;  // written once when the server stops; never read, so every poll on wakeRead wakes from then on
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::vector<HttpRequest> requests;
  std::vector<std::thread> connections;
  std::size_t accepted = 0;
  bool stopping = false;
  std::thread acceptor;

  // Waits until `fd` is ready for `events`, the server stops, or `deadline` passes.
  Wait WaitFor(int fd, short events, std::optional<Clock::time_point> deadline) const {
    // The time left is computed again on each pass, so an interrupted or spurious wake-up cannot
    // stretch the deadline; each poll is capped at 60 s, and a poll that times out loops back to
    // find the deadline passed.
    for (;;) {
      int timeout = -1;
      if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (left <= 0) return Wait::kTimedOut;
        timeout = static_cast<int>(std::min<long long>(left, 60'000));
      }
      pollfd fds[2] = {{wakeRead.Get(), POLLIN, 0}, {fd, events, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) return Wait::kStopped;
      // The wake pipe is checked before the socket, so a stop wins even when the socket is ready
      // too.
      if (fds[0].revents != 0) return Wait::kStopped;
      if (fds[1].revents != 0) return Wait::kReady;
    }
  }

  bool SendAll(int fd, std::string_view data) const {
    while (!data.empty()) {
      // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
      const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        data.remove_prefix(static_cast<std::size_t>(sent));
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (WaitFor(fd, POLLOUT, std::nullopt) != Wait::kReady) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // Reads into `buffer` until it holds `size` bytes. False when the peer left, the time ran out or the server
  // stops.
  bool ReadUntil(int fd, std::string& buffer, std::size_t size, Clock::time_point deadline) const {
    char chunk[16 * 1024];
    while (buffer.size() < size) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got > 0) {
        buffer.append(chunk, static_cast<std::size_t>(got));
      } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (WaitFor(fd, POLLIN, deadline) != Wait::kReady) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  // Reads one request. Returns nothing when the peer left or the server stops; sets `status` to an error
  // status when the request is malformed or too large.
  std::optional<HttpRequest> ReadRequest(int fd, std::string& buffer, int& status) const {
    const auto deadline = Clock::now() + kRequestTime;
    std::size_t headEnd = std::string::npos;
    // Reads at least one more byte per pass until the blank line after the head appears or more
    // than 64 KiB have arrived; a 70 KiB header line without its end overflows the limit and gets
    // 431.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos && buffer.size() <= kMaxHead) {
      if (!ReadUntil(fd, buffer, buffer.size() + 1, deadline)) return std::nullopt;
    }
    if (headEnd == std::string::npos || headEnd > kMaxHead) {
      status = 431;
      return HttpRequest{};
    }
    HttpRequest request;
    std::string_view head(buffer.data(), headEnd);
    const std::size_t lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t space1 = line.find(' ');
    const std::size_t space2 = line.rfind(' ');
    // Needs two separate spaces and a version starting "HTTP/1."; "GET /" has a single space, so
    // space1 equals space2 and the answer is 400.
    if (space1 == std::string_view::npos || space2 == space1 || line.substr(space2 + 1).rfind("HTTP/1.", 0) != 0) {
      status = 400;
      return request;
    }
    request.method = line.substr(0, space1);
    request.target = line.substr(space1 + 1, space2 - space1 - 1);

    std::size_t contentLength = 0;
    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!rest.empty()) {
      const std::size_t end = rest.find("\r\n");
      const std::string_view field = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
      const std::size_t colon = field.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        status = 400;
        return request;
      }
      std::string name(field.substr(0, colon));
      std::string value(Trim(field.substr(colon + 1)));
      if (EqualNoCase(name, "Content-Length")) {
        try {
          // A value stoul cannot parse, such as "abc", throws and gives 400.
          contentLength = std::stoul(value);
        } catch (const std::exception&) {
          status = 400;
          return request;
        }
      } else if (EqualNoCase(name, "Transfer-Encoding")) {
        // Chunked and other transfer codings are refused with 501, as only Content-Length bodies
        // are read.
        status = 501;
        return request;
      }
      request.headers.emplace_back(std::move(name), std::move(value));
    }
    if (contentLength > kMaxRequestBody) {
      status = 413;
      return request;
    }
    // Bytes already read past the head are the start of the body; with Content-Length 4 and "body"
    // in the same packet, ReadUntil returns at once.
    std::string body = buffer.substr(headEnd + 4);
    if (!ReadUntil(fd, body, contentLength, deadline)) return std::nullopt;
    // What came after the body is the start of the next request on the connection.
    buffer = body.substr(contentLength);
    body.resize(contentLength);
    request.body = std::move(body);
    return request;
  }

  HttpReply Answer(const HttpRequest& request) const {
    try {
      // Any exception from the handler becomes a 500 so a connection thread never ends by
      // throwing.
      return handler(request);
    } catch (const std::exception& error) {
      HttpReply reply;
      reply.status = 500;
      reply.body = error.what();
      return reply;
    } catch (...) {
      HttpReply reply;
      reply.status = 500;
      reply.body = "the handler threw";
      return reply;
    }
  }

  // Sends the reply; true when the connection may carry another request.
  bool Send(int fd, const HttpReply& reply) const {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : reply.headers) {
      // A Connection header from the handler is dropped, as the server always writes its own
      // below.
      if (EqualNoCase(name, "Connection")) continue;
      hasLength = hasLength || EqualNoCase(name, "Content-Length");
      head += name + ": " + value + "\r\n";
    }
    if (reply.sendContentLength && !hasLength) {
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    // Bytes of body actually sent: for a 10-byte body with closeAfter 3, count is 3, while the
    // head still announces Content-Length 10.
    const std::size_t count = std::min({reply.body.size(), reply.stallAfter, reply.closeAfter});
    // Only a reply sent whole with its length can be followed by another request, since otherwise
    // the client finds the body's end only by the close.
    const bool keep = kept == Connections::Keep && count == reply.body.size() && reply.sendContentLength;
    head += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!SendAll(fd, head) || !SendAll(fd, std::string_view(reply.body).substr(0, count))) return false;
    // Stalls only when stallAfter cut the body and is not beyond closeAfter; a closeAfter cut
    // returns false at once and the connection closes.
    if (count < reply.body.size() && reply.stallAfter <= reply.closeAfter) {
      // Silent until the server stops or the client gives up; what the client sends meanwhile is dropped.
      char sink[4096];
      while (WaitFor(fd, POLLIN, std::nullopt) == Wait::kReady) {
        const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
      }
    }
    return keep;
  }

  // `connection` is the index from the acceptor; every request on this socket gets it, so tests
  // can tell which requests shared a connection.
  void Serve(int rawFd, std::size_t connection) {
    Fd fd(rawFd);
    std::string buffer;
    for (bool more = true; more;) {
      int status = 0;
      std::optional<HttpRequest> request = ReadRequest(fd.Get(), buffer, status);
      if (!request) return;
      request->connection = connection;
      HttpReply reply;
      if (status != 0) {
        reply.status = status;
        reply.body = ReasonPhrase(status);
      } else {
        {
          std::lock_guard lock(mutex);
          requests.push_back(*request);
        }
        reply = Answer(*request);
      }
      // An error status ends the connection, since what follows a malformed head cannot be trusted
      // as a new request.
      more = Send(fd.Get(), reply) && status == 0;
    }
    // Close gently: a close with unread input would reset the connection and could drop the reply's tail.
    ::shutdown(fd.Get(), SHUT_WR);
    // Input is drained for at most 2 s or 64 KiB, until the peer closes or the server stops.
    std::string drain;
    const auto deadline = Clock::now() + kLingerTime;
    while (drain.size() < kMaxHead && ReadUntil(fd.Get(), drain, drain.size() + 1, deadline)) {
    }
  }

  void Accept() {
    for (;;) {
      if (WaitFor(listener.Get(), POLLIN, std::nullopt) != Wait::kReady) return;
      // The accepted socket is non-blocking too, so its reads and writes go through WaitFor and
      // respond to a stop.
      const int fd = ::accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // These errors leave the connection pending, so the listener stays readable; the pause
          // keeps the loop from spinning on it.
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        continue;
      }
      // Threads are started under the lock after checking `stopping`, so none is added once the
      // destructor has set it; a connection accepted just after the stop is closed instead.
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        return;
      }
      try {
        connections.emplace_back([this, fd, connection = accepted++] { Serve(fd, connection); });
      } catch (const std::system_error&) {
        ::close(fd);
      }
    }
  }
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, Connections connections) : state_(std::make_unique<State>()) {
  state_->handler = std::move(handler);
  state_->kept = connections;

  int pipeFds[2];
  // The pipe's read end is polled by every wait; the write end is used only by the destructor.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) throw SystemError("pipe2");
  state_->wakeRead.Reset(pipeFds[0]);
  state_->wakeWrite.Reset(pipeFds[1]);

  state_->listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (state_->listener.Get() < 0) throw SystemError("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(state_->listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw SystemError("bind 127.0.0.1:0");
  }
  if (::listen(state_->listener.Get(), 64) != 0) throw SystemError("listen");
  socklen_t length = sizeof address;
  if (::getsockname(state_->listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw SystemError("getsockname");
  }
  state_->port = ntohs(address.sin_port);
  // The thread gets a raw pointer to State; it stays valid because the destructor joins every
  // thread before state_ is released.
  state_->acceptor = std::thread([state = state_.get()] { state->Accept(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  const char wake = 1;
  // The pipe stays readable after this single byte, so every WaitFor returns kStopped from now on.
  [[maybe_unused]] const ssize_t written = ::write(state_->wakeWrite.Get(), &wake, 1);
  state_->acceptor.join();
  // The acceptor has stopped, so the list no longer changes.
  for (std::thread& connection : state_->connections) {
    connection.join();
  }
}

std::uint16_t LoopbackHttpServer::Port() const { return state_->port; }

std::string LoopbackHttpServer::Url(std::string_view pathAndQuery) const {
  // pathAndQuery is appended as is, so it should begin with "/".
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(pathAndQuery);
}

std::vector<HttpRequest> LoopbackHttpServer::Requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace testsupport
