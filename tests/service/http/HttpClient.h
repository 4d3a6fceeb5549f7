// The HTTP tests' client: libcurl for whole requests, a raw socket for what libcurl will not send.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace servicetest {

struct HttpReply {
  bool ok = false;          // a reply was received; false: see `error`
  std::string error;        // libcurl's text when !ok
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case; the last value of each
  std::string body;
  std::string Header(const std::string& lowerCaseName) const;
};

// One libcurl easy handle, reused (and so its connection kept alive) across requests. Every transfer is
// bounded by a 10 s time-out. Not thread-safe: one client per thread.
class HttpClient {
 public:
  HttpClient();
  HttpReply Get(const std::string& url) { return Perform("GET", url, nullptr); }
  HttpReply Head(const std::string& url) { return Perform("HEAD", url, nullptr); }
  HttpReply Post(const std::string& url, const std::string& body) { return Perform("POST", url, &body); }
  HttpReply Request(const std::string& method, const std::string& url) { return Perform(method, url, nullptr); }
  // With extra header lines such as "If-None-Match: \"abc\"".
  HttpReply Request(const std::string& method, const std::string& url, const std::vector<std::string>& headers) {
    return Perform(method, url, nullptr, headers);
  }

 private:
  struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  };
  HttpReply Perform(const std::string& method, const std::string& url, const std::string* body,
                    const std::vector<std::string>& headers = {});
  std::unique_ptr<CURL, CurlDeleter> curl_;
};

// A plain TCP connection to 127.0.0.1:port, for idle, trickling and held connections; from `source` (another
// loopback address such as "127.0.0.2", so that the service sees another client) when given; with a receive
// buffer of `receiveBuffer` bytes (SO_RCVBUF) when given, for a client that takes its answers slowly.
class RawConnection {
 public:
  explicit RawConnection(int port, const char* source = nullptr, int receiveBuffer = 0);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return fd_ >= 0; }
  bool Send(const std::string& bytes);  // false when the peer has closed or reset the connection
  bool EndSending();                    // a half-close: shutdown(SHUT_WR); false when it failed
  void Close();                         // a full close: the service's next bytes to it draw a reset
  // What arrives until `marker` has been received (never, when empty), the peer closes, or `limit`
  // passes.
  std::string ReceiveUntil(const std::string& marker, std::chrono::milliseconds limit);
  std::string ReceiveAll(std::chrono::milliseconds limit) { return ReceiveUntil({}, limit); }
  // Waits, for at most `limit`, for the peer to close; true when it did (end of stream or reset).
  bool WaitForClose(std::chrono::milliseconds limit);
  // Whether a receive has met the peer's end of stream (or a reset).
  bool Ended() const { return ended_; }
  // Bytes arrived and not yet received (FIONREAD).
  std::size_t Unread() const;

 private:
  int fd_ = -1;
  bool ended_ = false;
};

// `count` connections to 127.0.0.1:port, each answered once (GET /health) and kept open, so that the
// service counts them; fewer when one was not answered within 5 s.
std::vector<std::unique_ptr<RawConnection>> HoldAnsweredConnections(int port, int count);

// `count` connections to 127.0.0.1:port, each busy: it has asked for large answers and reads none of them,
// so the service is held sending its first answers (until its idle time-out, 10 s), with its whole requests
// under way. Given once the bytes arriving on each have stopped for a while (bounded: 5 s); fewer when one
// could not connect or send.
std::vector<std::unique_ptr<RawConnection>> HoldBusyConnections(int port, int count);

// One answer as it came over a raw connection.
struct RawAnswer {
  int status = 0;
  std::string head;  // the status line and the header lines, without the blank line
  std::string body;
};

// The answers sent one after another on a connection, each framed by its Content-Length (none: no body;
// 1xx, 204 and 304 never have one). Interim answers (1xx, such as the 100 Continue a waiting request may get)
// are left out, as a client reads past them. Stops at bytes that do not start an answer, or at an answer cut
// short, which is then the last one, with what it has of its body.
std::vector<RawAnswer> SplitAnswers(const std::string& raw);

// Form-encodes bytes the way the window does: letters, digits and !$'()*-.@_ stay, a space becomes '+',
// every other byte %XX in upper case.
std::string FormEncode(const std::string& bytes);

}  // namespace servicetest
