#include "service/http/HeadGate.h"

#include <microhttpd.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <utility>

#include "service/http/AccessLog.h"
#include "service/http/Front.h"
#include "service/http/RequestHead.h"
#include "service/http/RequestHeaders.h"
#include "service/http/ServiceMetrics.h"

// libmicrohttpd 0.9.75 answers some faults of a request head itself, before any callback of the front's can
// see the request: a Content-Length that is no number (with its HTML page and its header block written
// twice), a head too large for its memory pool (431), an unknown HTTP version (505), a header line without a
// colon (400), each with an HTML page. So the front reads a connection's first head before libmicrohttpd
// does: peeked (MSG_PEEK), nothing taken from the socket, scanned (ScanRequestHead) and checked by the same
// framing table the access handler uses; a sound head is handed over with every byte still unread. A later
// request on a keep-alive connection is read by libmicrohttpd: the access handler checks it, and only those
// four faults still get libmicrohttpd's own answer there (400, 431 or 505 all the same, and the connection
// closed).
//
// This is also where a flood of connections that never finish their heads (slowloris) ends up: each costs a
// socket and an entry here, never a libmicrohttpd connection with its memory pool, and is dropped at the
// request deadline, or sooner when the acceptor needs its room (Acceptor::MakeRoom).
//
// A refused head's connection is answered, its sending side shut, and what the client still sends is read
// and discarded (as nginx's lingering close does) until the client has acknowledged the answer: closing a
// socket that holds unread bytes resets the connection, and a reset throws away what is still unsent or
// unacknowledged of the answer. Acknowledged, with nothing unread, it is closed at once; at the latest after
// kLingerNanoseconds or kLingerBytes.

namespace service {
namespace {

// The bytes a connection's peeks may copy in all before it is dropped: a client that sends its head a byte
// at a time costs a peek of all it has sent for every byte, so a head trickled for long is cut off.
constexpr std::size_t kPeekBudget = 8 * kMostHeadBytes;
// How long an answered connection is read and discarded before it is closed, and how much of it at most.
constexpr std::int64_t kLingerNanoseconds = 2'000'000'000;
constexpr std::size_t kLingerBytes = 256 * 1024;
// An acknowledgement wakes no one, so a lingering connection is looked at again this often.
constexpr int kLingerCheckMs = 10;

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

std::string HttpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, length);
}

// The answer as libmicrohttpd would frame it, with Connection: close; no body for HEAD.
std::string WireAnswer(const Answer& answer, bool head) {
  const char* reason = MHD_get_reason_phrase_for(static_cast<unsigned>(answer.status));
  std::string wire = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason + "\r\nDate: " + HttpDate() + "\r\n";
  wire += "Connection: close\r\n";
  for (const auto& [name, value] : answer.headers) {
    if (name != MHD_HTTP_HEADER_CONNECTION) wire += name + ": " + value + "\r\n";
  }
  if (!answer.contentType.empty()) wire += "Content-Type: " + answer.contentType + "\r\n";
  wire += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n";
  if (!head) wire += answer.body;
  return wire;
}

}  // namespace

HeadGate::HeadGate(Front& front, int epoll) : front_(front), epoll_(epoll), buffer_(kMostHeadBytes) {}

void HeadGate::Admit(int fd, const sockaddr_storage& peer, socklen_t peerLength, bool overLimit) {
  Entry admitted;
  admitted.fd = fd;
  admitted.peer = peer;
  admitted.peerLength = peerLength;
  admitted.since = SteadyNanoseconds();
  admitted.overLimit = overLimit;
  try {
    waiting_.push_back(admitted);
  } catch (...) {
    close(fd);
    front_.ConnectionReleased();
    return;
  }
  Entry& entry = waiting_.back();
  entry.self = std::prev(waiting_.end());
  Look(entry);
}

void HeadGate::OnEvent(void* data, std::uint32_t events) {
  Entry& entry = *static_cast<Entry*>(data);
  if (entry.fd < 0) return;  // closed earlier in this batch of events
  if ((events & EPOLLRDHUP) != 0) entry.halfClosed = true;
  if (entry.answered) return Linger(entry);
  // A reset or a close both ways: nothing will be read, and nothing can be answered.
  if ((events & (EPOLLERR | EPOLLHUP)) != 0) return Close(entry);
  Look(entry);
}

bool HeadGate::Watch(Entry& entry) {
  if (entry.watched) return true;
  epoll_event watch{};
  watch.events = EPOLLIN | EPOLLRDHUP | EPOLLET;  // edges: the bytes peeked stay, and would keep a level up
  watch.data.ptr = &entry;
  entry.watched = epoll_ctl(epoll_, EPOLL_CTL_ADD, entry.fd, &watch) == 0;
  return entry.watched;
}

void HeadGate::Look(Entry& entry) {
  const ssize_t got = recv(entry.fd, buffer_.data(), buffer_.size(), MSG_PEEK | MSG_DONTWAIT);
  if (got < 0 && WouldBlock()) {
    if (!Watch(entry)) Close(entry);
    return;
  }
  if (got <= 0) return Close(entry);  // gone before its head was whole
  entry.read += static_cast<std::size_t>(got);
  HeadScan scan = ScanRequestHead({buffer_.data(), static_cast<std::size_t>(got)});
  switch (scan.outcome) {
    case HeadScan::Outcome::Incomplete:
      // A client that has ended its sending side with its head unfinished will finish nothing.
      if (entry.halfClosed) return Close(entry);
      if (entry.read > kPeekBudget) return Drop(entry);
      if (!Watch(entry)) Close(entry);
      return;
    case HeadScan::Outcome::Refused:
      return Answer(entry, std::move(*scan.refusal), scan.method, scan.target);
    case HeadScan::Outcome::Complete:
      if (!entry.overLimit) return HandOver(entry);
      if (front_.metrics) {
        front_.metrics->ConnectionRefused();
        front_.metrics->Unavailable(UnavailableReason::ConnectionLimit);
      }
      return Answer(entry, TextAnswer(MHD_HTTP_SERVICE_UNAVAILABLE, "too many connections; try again later"),
                    scan.method, scan.target);
  }
}

void HeadGate::Answer(Entry& entry, service::Answer answer, std::string_view method, std::string_view target) {
  const std::int64_t now = SteadyNanoseconds();
  const std::chrono::nanoseconds elapsed(now - entry.since);
  // Counted before it is sent, so that a client that has read it finds it counted.
  if (front_.metrics) {
    front_.metrics->RequestStarted();
    front_.metrics->RequestFinished(answer.status, answer.format, elapsed);
  }
  const std::string wire = WireAnswer(answer, method == MHD_HTTP_METHOD_HEAD);
  if (front_.options.accessLog) {
    try {
      AccessRecord record;
      record.time = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed);
      record.peer = AddressText(reinterpret_cast<const sockaddr*>(&entry.peer));
      record.method = method;
      record.target = target;
      record.status = answer.status;
      record.bytes = method == MHD_HTTP_METHOD_HEAD ? 0 : answer.body.size();
      record.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(elapsed);
      front_.options.accessLog(record);
    } catch (...) {
      // A line that cannot be made or written must not take the acceptor down.
    }
  }
  // Small, into an empty send buffer: it goes whole, or the client has gone.
  send(entry.fd, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  shutdown(entry.fd, SHUT_WR);
  entry.answered = true;
  entry.since = now;
  entry.read = 0;
  lingering_.splice(lingering_.end(), waiting_, entry.self);
  if (!Watch(entry)) return Close(entry);
  Linger(entry);
}

void HeadGate::Linger(Entry& entry) {
  for (;;) {
    const ssize_t got = recv(entry.fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT);
    if (got < 0 && WouldBlock()) break;
    if (got <= 0) return Close(entry);  // the client has closed: it has read what it wanted
    entry.read += static_cast<std::size_t>(got);
    if (entry.read > kLingerBytes) return Close(entry);
  }
  int unacknowledged = 0;
  if (ioctl(entry.fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) Close(entry);
}

void HeadGate::HandOver(Entry& entry) {
  if (entry.watched) epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.fd, nullptr);
  const int fd = std::exchange(entry.fd, -1);
  done_.splice(done_.end(), waiting_, entry.self);
  try {
    front_.connections.NoteHandOver(fd, entry.since);
  } catch (...) {
    close(fd);
    front_.ConnectionReleased();
    return;
  }
  // libmicrohttpd closes the socket itself when it cannot take it.
  if (MHD_add_connection(daemon_, fd, reinterpret_cast<const sockaddr*>(&entry.peer), entry.peerLength) != MHD_YES) {
    front_.connections.ForgetHandOver(fd);
    front_.ConnectionReleased();
  }
}

void HeadGate::Drop(Entry& entry) {
  if (front_.metrics) front_.metrics->SlowClientDropped();
  Close(entry);
}

void HeadGate::Close(Entry& entry) {
  if (entry.fd < 0) return;
  close(std::exchange(entry.fd, -1));  // which takes it out of the epoll set
  done_.splice(done_.end(), entry.answered ? lingering_ : waiting_, entry.self);
  front_.ConnectionReleased();
}

void HeadGate::Sweep() { done_.clear(); }

void HeadGate::Expire() {
  const std::int64_t now = SteadyNanoseconds();
  const std::int64_t deadline = std::chrono::nanoseconds(front_.options.requestDeadline).count();
  while (!waiting_.empty() && now - waiting_.front().since > deadline) Drop(waiting_.front());
  while (!lingering_.empty() && now - lingering_.front().since > kLingerNanoseconds) Close(lingering_.front());
  for (auto entry = lingering_.begin(); entry != lingering_.end();) Linger(*entry++);  // may close it
}

int HeadGate::MillisecondsToExpiry() const {
  std::int64_t next = -1;
  const std::int64_t deadline = std::chrono::nanoseconds(front_.options.requestDeadline).count();
  if (!waiting_.empty()) next = waiting_.front().since + deadline;
  if (next < 0 && lingering_.empty()) return -1;
  const std::int64_t left = next < 0 ? kLingerCheckMs : (next - SteadyNanoseconds() + 999'999) / 1'000'000;
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, lingering_.empty() ? 60'000 : kLingerCheckMs));
}

std::size_t HeadGate::CloseLingering(std::size_t count) {
  std::size_t closed = 0;
  for (; closed < count && !lingering_.empty(); ++closed) Close(lingering_.front());
  return closed;
}

std::optional<std::int64_t> HeadGate::OldestWaitingSince() const {
  if (waiting_.empty()) return std::nullopt;
  return waiting_.front().since;
}

void HeadGate::DropOldestWaiting() {
  if (!waiting_.empty()) Drop(waiting_.front());
}

void HeadGate::CloseAll() {
  while (!waiting_.empty()) Close(waiting_.front());
  while (!lingering_.empty()) Close(lingering_.front());
  Sweep();
}

}  // namespace service
