#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// One request as the server read it off the wire.
struct HttpRequest {
  std::string method;                                        // "GET"
  std::string target;                                        // as on the request line: "/chart?chs=300x300&..."
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent, values without blanks around
  std::string body;
  std::size_t connection = 0;  // which connection it came on: 0 for the first the server accepted, and on
  bool HasHeader(std::string_view name) const;               // case-insensitive
  // The value of the first header called `name` (case-insensitive), or "" when there is none.
  std::string Header(std::string_view name) const;
};

// What the handler wants sent back. The server adds "Connection: close" (or, keeping connections, "keep-alive")
// and (unless told not to) a Content-Length for the whole body, so a reply cut short by stallAfter or
// closeAfter is a real break-off.
struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Content-Type","image/png"}, {"Location", url}
  std::string body;
  std::size_t stallAfter = std::string::npos;  // send this many body bytes, then go silent until the server stops
  std::size_t closeAfter = std::string::npos;  // send this many body bytes, then close the connection
  bool sendContentLength = true;               // false: the body ends where the connection closes
};

// A scriptable HTTP/1.1 server on 127.0.0.1 for tests: every request is recorded and answered by the handler,
// one request per connection, or, keeping connections, every request a client sends on one (until it closes
// it, or sends nothing for 10 s).
//
// Bounds: a request line with its headers may take up to 64 KiB and a request body up to 1 MiB (larger: 400
// or 413); a request must arrive within 10 s. A handler that throws gives a 500 whose body is the exception's
// text. The handler runs on the connection's own thread, so it must be thread-safe when requests overlap.
class LoopbackHttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // Listens on 127.0.0.1 on a port the system picks and serves on threads of its own. Throws
  // std::system_error when the socket cannot be set up.
  enum class Connections { CloseEach, Keep };
  explicit LoopbackHttpServer(Handler handler, Connections connections = Connections::CloseEach);
  // Stops accepting, releases every connection (stalled ones too) and joins all threads.
  ~LoopbackHttpServer();

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t Port() const;
  std::string Url(std::string_view pathAndQuery) const;  // "http://127.0.0.1:<port>" + pathAndQuery
  std::vector<HttpRequest> Requests() const;             // every request received so far, in order (thread-safe)

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A handler that answers every request with the same reply.
LoopbackHttpServer::Handler AlwaysReply(HttpReply reply);

}  // namespace testsupport
