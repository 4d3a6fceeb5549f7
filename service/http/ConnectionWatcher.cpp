#include "service/http/ConnectionWatcher.h"

#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "service/http/ServiceMetrics.h"

// The request deadline: libmicrohttpd's idle time-out is reset by every byte, so a client trickling one
// byte a second would hold its connection for ever. Each connection records since when a request has been
// awaited; the watcher thread shuts down the socket of any connection whose request is late, and
// libmicrohttpd then closes it as a connection the client broke off.
//
// The client's end of stream: with MHD_USE_EPOLL, libmicrohttpd 0.9.75 registers each socket edge-triggered
// (EPOLLIN|EPOLLOUT|EPOLLPRI|EPOLLET, no EPOLLRDHUP) and takes a read that returns fewer bytes than it asked
// for as proof that the socket is drained: it reads again only after the next edge. When the client's last
// bytes and its end of stream are both queued before libmicrohttpd reads (a half-close right after the
// request: health checkers, `nc -N`, a busy worker), one edge covers both; the read returns the bytes, the
// end of stream stays unread, and no edge follows. strace shows one recvfrom(fd, ..., 65536) = 8 and then
// nothing until the deadline shut the socket down 5 s later. Answered keep-alive connections, request lines
// alone, half lines, bytes that are no request and POST bodies cut short all sat out the deadline; an end
// of stream that came in a wake-up of its own was seen at once. The watcher keeps every connection in an
// epoll set of its own for EPOLLRDHUP. Once the client has ended its side and libmicrohttpd has read all it
// sent (SIOCINQ 0), the watcher calls shutdown(SHUT_RD): in CLOSE_WAIT that changes nothing a read or a write
// sees, but it wakes the socket's waiters, which is a new edge. libmicrohttpd then reads the end of stream
// when it next wants bytes: after answering what it has whole (pipelined requests too), at once when the
// request is incomplete. The wait for SIOCINQ 0 matters: a wake-up before libmicrohttpd has collected the
// edge it is about to read on merges into that edge and is lost. A connection libmicrohttpd has suspended
// is out of its epoll set, so the wake-up must then follow the resume.

namespace service {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::uint64_t kWake = 0;  // the serial of the watcher's eventfd in its epoll set
constexpr int kWatchBatch = 64;     // events taken per wake-up
// When the watcher looks again at a half-closed connection whose last bytes libmicrohttpd has not read
// yet: after 1 ms, then twice as long each time up to 128 ms. libmicrohttpd has an edge pending for them and
// usually reads them within microseconds; one that does not read (its buffer full of answers a client does
// not take) must not keep the watcher busy.
constexpr std::chrono::milliseconds kFirstDrainCheck{1};
constexpr std::chrono::milliseconds kLastDrainCheck{128};

}  // namespace

ConnectionWatcher::ConnectionWatcher(ConnectionTable& connections, std::chrono::milliseconds requestDeadline,
                                     ServiceMetrics* metrics)
    : connections_(connections),
      requestDeadline_(requestDeadline),
      metrics_(metrics),
      epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.u64 = kWake;
  if (!epoll_.Valid() || epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &stop) != 0)
    throw std::runtime_error(std::string("cannot make an epoll set: ") + std::strerror(errno));
}

void ConnectionWatcher::Start() { thread_ = std::thread([this] { Run(); }); }

void ConnectionWatcher::Stop() {
  if (!thread_.joinable()) return;
  wake_.Notify();
  thread_.join();
}

void ConnectionWatcher::Watch(int fd, std::uint64_t serial) noexcept {
  epoll_event watch{};
  watch.events = EPOLLRDHUP | EPOLLONESHOT;
  watch.data.u64 = serial;
  epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &watch);
}

void ConnectionWatcher::Rearm(int fd, std::uint64_t serial, std::uint32_t events) noexcept {
  epoll_event watch{};
  watch.events = events;
  watch.data.u64 = serial;
  epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, fd, &watch);
}

// Clients that have half-closed are woken for libmicrohttpd once it has read all they sent; every
// interval, connections whose request is late are shut down.
void ConnectionWatcher::Run() {
  const auto interval =
      std::clamp(requestDeadline_ / 5, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
  std::vector<HalfClosed> halfClosed;  // not yet woken
  auto nextScan = SteadyClock::now() + interval;
  epoll_event events[kWatchBatch];
  for (;;) {
    auto wakeAt = nextScan;
    for (const HalfClosed& connection : halfClosed) wakeAt = std::min(wakeAt, connection.checkAt);
    const auto untilWake = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - SteadyClock::now());
    // A failed wait (EINTR, or no kernel memory) is taken as a time-out.
    const int count = epoll_wait(epoll_.Get(), events, kWatchBatch,
                                 static_cast<int>(std::max<std::int64_t>(0, untilWake.count())));
    for (int i = 0; i < count; ++i) {
      if (events[i].data.u64 == kWake) return;
      if (notice_) notice_(events[i].data.u64, events[i].events);
      halfClosed.push_back(HalfClosed{events[i].data.u64, SteadyClock::now(), kFirstDrainCheck});
    }
    if (!halfClosed.empty()) WakeHalfClosed(halfClosed);
    if (SteadyClock::now() >= nextScan) {
      DropLate();
      nextScan = SteadyClock::now() + interval;
    }
  }
}

// Wakes libmicrohttpd for each half-closed connection due for a check that it has read whole, and forgets
// those and the closed ones; the others are checked again later.
void ConnectionWatcher::WakeHalfClosed(std::vector<HalfClosed>& halfClosed) {
  const auto now = SteadyClock::now();
  std::erase_if(halfClosed, [this, now](HalfClosed& entry) {
    if (entry.checkAt > now) return false;
    bool again = false;
    connections_.Find(entry.serial, [&](const Connection& connection) {
      int unread = 0;
      if (ioctl(connection.fd, SIOCINQ, &unread) == 0 && unread > 0) {
        entry.checkAt = now + entry.wait;
        entry.wait = std::min(entry.wait * 2, kLastDrainCheck);
        again = true;
        return;
      }
      shutdown(connection.fd, SHUT_RD);
    });
    return !again;
  });
}

void ConnectionWatcher::DropLate() {
  const std::int64_t deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(requestDeadline_).count();
  const std::int64_t now = SteadyNanoseconds();
  connections_.ForEach([&](Connection& connection) {
    const std::int64_t since = connection.awaitingSince;
    if (since == 0 || connection.dropped || now - since <= deadline) return;
    // libmicrohttpd sees the end of the stream and closes the connection on its own thread.
    shutdown(connection.fd, SHUT_RDWR);
    connection.dropped = true;
    if (metrics_) metrics_->SlowClientDropped();
  });
}

}  // namespace service
