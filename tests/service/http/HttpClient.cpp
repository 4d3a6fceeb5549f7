/*
 * Implements the helpers the service tests use to talk HTTP. HttpClient drives one libcurl easy
 * handle, reset before each request so that options do not carry over, and gathers the body and
 * lower-cased headers into an HttpReply. RawConnection is a loopback TCP socket for sending exact
 * bytes and reading against a deadline, and SplitAnswers cuts the bytes read into HTTP/1.1 answers
 * by Content-Length. The Hold functions open connections and leave them in a given state: stalled
 * with unread answers, or answered and idle. FormEncode escapes values for queries and form
 * bodies.
 */
#include "tests/service/http/HttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace servicetest {
namespace {

using Clock = std::chrono::steady_clock;

// This is the libcurl write callback; returning anything other than size*count would make curl
// abort the transfer.
std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* to) {
  static_cast<std::string*>(to)->append(data, size * count);
  return size * count;
}

// This is called once for each header line, including the status line and the closing blank line,
// which have no colon and are skipped. A status line clears the map, so after an interim 100
// Continue only the final reply's headers are kept. A repeated name keeps its last value, and only
// leading spaces, not tabs, are stripped from the value.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* to) {
  auto& headers = *static_cast<std::map<std::string, std::string>*>(to);
  const std::string line(data, size * count);
  if (line.starts_with("HTTP/")) headers.clear();  // a new reply (after 100 Continue, say)
  const std::size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    headers[name] = value;
  }
  return size * count;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The result is clamped at 0 because poll treats a negative timeout as waiting forever; once past
// the deadline, poll returns at once.
int MillisecondsLeft(Clock::time_point end) {
  return static_cast<int>(std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count()));
}

}  // namespace

// A field that is absent reads the same as a field that is present but empty.
std::string HttpReply::Header(const std::string& lowerCaseName) const {
  const auto found = headers.find(lowerCaseName);
  return found == headers.end() ? std::string() : found->second;
}

// curl_ is null if curl_easy_init fails; Perform then returns a reply with ok false.
HttpClient::HttpClient() : curl_(curl_easy_init()) {}

HttpReply HttpClient::Perform(const std::string& method, const std::string& url, const std::string* body,
                              const std::vector<std::string>& headers) {
  HttpReply reply;
  CURL* curl = curl_.get();
  if (curl == nullptr) {
    reply.error = "curl_easy_init failed";
    return reply;
  }
  // The reset clears the previous call's NOBODY or CUSTOMREQUEST but keeps the handle's open
  // connections, so later calls can reuse them.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // "*" bypasses any proxy set in the environment, so loopback requests reach the service
  // directly.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  // Timeouts are handled without signals, which libcurl needs when it is used from more than one
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &CollectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  // HEAD uses NOBODY so curl does not wait for a body; POST with a body sends it as is; any other
  // method, including POST without a body, is sent as a custom request; GET is the default after
  // the reset.
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST" && body != nullptr) {
    // libcurl does not copy POSTFIELDS, so *body must outlive curl_easy_perform, as the caller's
    // string does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  std::unique_ptr<curl_slist, SlistDeleter> lines;
  for (const std::string& header : headers) {
    // On failure the previous list is still owned by lines and is freed on return.
    curl_slist* longer = curl_slist_append(lines.get(), header.c_str());
    if (longer == nullptr) {
      reply.error = "curl_slist_append failed";
      return reply;
    }
    // append returns the same head once the list is non-empty, and reset with that same pointer
    // would free it; releasing first avoids this.
    lines.release();
    lines.reset(longer);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines.get());
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    reply.error = curl_easy_strerror(code);
    return reply;
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.ok = true;
  return reply;
}

RawConnection::RawConnection(int port, const char* source, int receiveBuffer) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Set before connect, so the size is in place before the connection is set up.
  if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // With a source address, the socket is bound to it with port 0, so the kernel picks the port; a
  // bad address or a failed bind leaves fd_ at -1.
  if (source != nullptr &&
      (inet_pton(AF_INET, source, &local.sin_addr) != 1 ||
       bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)) {
    close(fd_);
    fd_ = -1;
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() { Close(); }

// Safe to call again: fd_ is set to -1 after the first close.
void RawConnection::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool RawConnection::Send(const std::string& bytes) {
  if (fd_ < 0) return false;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE; the
    // loop covers partial sends.
    const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Shuts down only the writing side, so the peer reads end of stream while this side can still
// receive.
bool RawConnection::EndSending() { return fd_ >= 0 && shutdown(fd_, SHUT_WR) == 0; }

// Reads until the marker has arrived, the peer ends the stream, or the limit passes; an empty
// marker reads until the end or the deadline. Bytes after the marker are returned too, and ended_
// is set only when recv reports end of stream or an error, not on a timeout.
std::string RawConnection::ReceiveUntil(const std::string& marker, std::chrono::milliseconds limit) {
  std::string received;
  const auto end = Clock::now() + limit;
  while (fd_ >= 0 && (marker.empty() || received.find(marker) == std::string::npos)) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, MillisecondsLeft(end)) <= 0) break;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ended_ = true;
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
  }
  return received;
}

// Received data is discarded; the result is true only if the peer ends the stream before the
// limit.
bool RawConnection::WaitForClose(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, MillisecondsLeft(end)) <= 0) return false;
    char buffer[4096];
    if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return ended_ = true;
  }
  return false;
}

// Counts the bytes waiting in the kernel receive buffer; gives 0 if the socket is closed or the
// ioctl fails.
std::size_t RawConnection::Unread() const {
  int unread = 0;
  return fd_ >= 0 && ioctl(fd_, FIONREAD, &unread) == 0 ? static_cast<std::size_t>(unread) : 0;
}

std::vector<std::unique_ptr<RawConnection>> HoldBusyConnections(int port, int count) {
  // An SVG of a version 40 symbol is about 110 KB; thirty of them are more than the kernel buffers on both
  // sides take, whatever they have grown to.
  const std::string request = "GET /chart?cht=qr&chs=547x547&chld=L&chof=svg&chl=" + std::string(2900, 'b') +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::string pipelined;
  for (int i = 0; i < 30; ++i) pipelined += request;
  std::vector<std::unique_ptr<RawConnection>> busy;
  for (int i = 0; i < count; ++i) {
    // The 4096-byte receive buffer, together with the unread answers, keeps the service's sends
    // backed up.
    auto connection = std::make_unique<RawConnection>(port, nullptr, 4096);
    if (!connection->Send(pipelined)) break;
    // Held once what arrives has stopped growing for 200 ms.
    std::size_t last = 0;
    int steady = 0;
    // steady counts 20 ms checks in which Unread stayed the same and non-zero; any change, or
    // zero, restarts it, so ten in a row means 200 ms with no growth.
    for (const auto giveUp = Clock::now() + std::chrono::seconds(5); steady < 10 && Clock::now() < giveUp;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const std::size_t unread = connection->Unread();
      steady = unread > 0 && unread == last ? steady + 1 : 0;
      last = unread;
    }
    busy.push_back(std::move(connection));
  }
  return busy;
}

// Each connection has had one /health request answered and is then left open and idle; the loop
// stops at the first failure, so fewer than count may be returned.
std::vector<std::unique_ptr<RawConnection>> HoldAnsweredConnections(int port, int count) {
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < count; ++i) {
    auto connection = std::make_unique<RawConnection>(port);
    if (!connection->Send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) break;
    const std::string answer = connection->ReceiveUntil("ok\n", std::chrono::seconds(5));
    if (!answer.starts_with("HTTP/1.1 200") || !answer.ends_with("ok\n")) break;
    held.push_back(std::move(connection));
  }
  return held;
}

std::vector<RawAnswer> SplitAnswers(const std::string& raw) {
  std::vector<RawAnswer> answers;
  std::size_t at = 0;
  // The 12-byte minimum makes sure the three status digits after "HTTP/1.1 " are there.
  while (at < raw.size() && raw.compare(at, 9, "HTTP/1.1 ") == 0 && raw.size() - at >= 12) {
    RawAnswer answer;
    answer.status = std::atoi(raw.substr(at + 9, 3).c_str());
    const std::size_t headEnd = raw.find("\r\n\r\n", at);
    answer.head = raw.substr(at, headEnd == std::string::npos ? std::string::npos : headEnd - at);
    std::string lower = answer.head;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The search is case-insensitive because the head was lower-cased; 17 is the length of
    // "\r\ncontent-length:". An answer without the field is taken to have no body.
    const std::size_t field = lower.find("\r\ncontent-length:");
    const bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
    const std::size_t length = field == std::string::npos || bodiless
                                   ? 0
                                   : std::strtoul(lower.c_str() + field + 17, nullptr, 10);
    const std::size_t bodyStart = headEnd == std::string::npos ? raw.size() : headEnd + 4;
    answer.body = raw.substr(bodyStart, length);
    // Interim 1xx answers are dropped unless their head is incomplete; an answer with a truncated
    // body is still added, with what arrived, before the loop stops.
    if (answer.status >= 200 || headEnd == std::string::npos) answers.push_back(std::move(answer));
    if (headEnd == std::string::npos || raw.size() - bodyStart < length) break;
    at = bodyStart + length;
  }
  return answers;
}

// Letters, digits and !$'()*-.@_ stay as they are, a space becomes '+', and every other byte
// becomes %XX in upper-case hex; "a,b c" gives "a%2Cb+c".
std::string FormEncode(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The NUL check is needed because strchr also finds the string's terminating NUL, which would
    // otherwise let '\0' through unescaped.
    if (std::isalnum(byte) || (c != '\0' && std::strchr("!$'()*-.@_", c) != nullptr)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

}  // namespace servicetest
