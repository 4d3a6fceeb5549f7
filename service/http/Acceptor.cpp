#include "service/http/Acceptor.h"

#include <microhttpd.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "service/http/Front.h"
#include "service/http/ServiceMetrics.h"

// Accepting is ours: libmicrohttpd's own accepting lets the first worker to wake take a whole burst of
// connections, and with keep-alive they stay on it: one core rendered while the other idled. Connections
// handed over with MHD_add_connection are spread over the workers by socket number, skipping full ones.
// Before that, each waits in the head gate (HeadGate.cpp) until its first request head is in.
//
// The connection limit: with --max-connections held, a new connection is given room as nginx gives it when
// its connections run out: the connections lingering after an answer go first, then idle keep-alive ones
// (longest idle first), then the oldest with a request unfinished (a slow client, or one of a flood that
// never finishes its heads). Only when every connection is busy with a whole request is the new one
// answered 503, on its first request; past a little headroom above that, the acceptor closes new ones at
// once. Room is made for a batch at a time, a sixty-fourth of the limit, so that a steady stream of new
// connections at the limit costs a look through the table per batch rather than per connection.
//
// libmicrohttpd's own limit must never be met: in 0.9.75 a worker thread that meets it with a connection
// handed over by MHD_add_connection blocks on a lock of its own for good, and with it every connection on
// that thread and the daemon's stop (a flood of connections did it). So the acceptor counts, and
// libmicrohttpd's limit is set beyond what the descriptor limit lets a thread reach.

namespace service {
namespace {

constexpr unsigned kConnectionHeadroomPerThread = 8;
constexpr unsigned kMinConnectionHeadroom = 16;
constexpr int kAcceptBatch = 64;  // connections taken per wake-up
constexpr int kEventBatch = 128;  // epoll events taken per wake-up

// The epoll data of the two descriptors that are not the gate's.
char gListenerMark;
char gWakeMark;

std::size_t AcceptLimit(unsigned maxConnections, unsigned threads) {
  const unsigned headroom = std::max(kMinConnectionHeadroom, kConnectionHeadroomPerThread * threads);
  return std::size_t{std::max(1U, maxConnections)} + headroom;
}

void WatchFd(int epoll, int fd, void* mark) {
  epoll_event watch{};
  watch.events = EPOLLIN;
  watch.data.ptr = mark;
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &watch) != 0)
    throw std::runtime_error(std::string("cannot watch for connections: ") + std::strerror(errno));
}

}  // namespace

unsigned UnreachableConnectionLimit(unsigned threads) {
  constexpr rlim_t kMostDescriptors = rlim_t{1} << 20;  // also for an unlimited hard limit
  rlimit limit{};
  const rlim_t descriptors =
      getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::min(limit.rlim_max, kMostDescriptors) : kMostDescriptors;
  return static_cast<unsigned>(std::min<rlim_t>(descriptors * threads, std::numeric_limits<unsigned>::max()));
}

Acceptor::Acceptor(Descriptor listener, Front& front, unsigned threads)
    : listener_(std::move(listener)),
      front_(front),
      holdLimit_(std::max(1U, front.options.maxConnections)),
      acceptLimit_(AcceptLimit(front.options.maxConnections, threads)),
      epoll_(epoll_create1(EPOLL_CLOEXEC)),
      gate_(front, epoll_.Get()) {
  if (!epoll_.Valid()) throw std::runtime_error(std::string("cannot make an epoll set: ") + std::strerror(errno));
  WatchFd(epoll_.Get(), listener_.Get(), &gListenerMark);
  WatchFd(epoll_.Get(), wake_.Get(), &gWakeMark);
}

void Acceptor::Start(MHD_Daemon* daemon) {
  gate_.HandTo(daemon);
  thread_ = std::thread([this] { Run(); });
}

void Acceptor::Stop() {
  if (thread_.joinable()) {
    wake_.Notify();
    thread_.join();
  }
  listener_.Reset();
  gate_.CloseAll();
}

void Acceptor::Pause() const {
  pollfd wake{wake_.Get(), POLLIN, 0};
  poll(&wake, 1, 100);
}

void Acceptor::Run() {
  bool troubleReported = false;  // one line per spell of failures, not one per attempt
  epoll_event events[kEventBatch];
  for (;;) {
    if (IdleLongEnough()) {
      if (front_.options.onIdle) front_.options.onIdle();
      return;
    }
    const int count = epoll_wait(epoll_.Get(), events, kEventBatch, WaitMs());
    if (count < 0 && errno != EINTR) {
      // Only a shortage of kernel memory makes the wait fail here; giving up would leave a service that runs
      // but takes no connections.
      if (!troubleReported)
        std::fprintf(stderr, "vantile-chartd: cannot wait for connections: %s\n", std::strerror(errno));
      troubleReported = true;
      Pause();
      continue;
    }
    bool accept = false;
    for (int i = 0; i < count; ++i) {
      if (events[i].data.ptr == &gWakeMark) return;
      if (events[i].data.ptr == &gListenerMark)
        accept = true;
      else
        gate_.OnEvent(events[i].data.ptr, events[i].events);
    }
    if (accept) TakeBatch(troubleReported);
    gate_.Expire();
    gate_.Sweep();
  }
}

// A bounded batch, so that a steady stream of new connections cannot keep a stop request waiting.
void Acceptor::TakeBatch(bool& troubleReported) {
  for (int batch = 0; batch < kAcceptBatch; ++batch) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int client =
        accept4(listener_.Get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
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
        Pause();  // let connections close before trying again
      }
      return;
    }
    troubleReported = false;
    front_.connections.NoteActivity();
    // Closed connections leave the count on the workers' threads, so a burst may pass the limit by what they
    // have not closed yet; those are answered 503 like the rest.
    if (front_.connections.Held() >= acceptLimit_) {
      close(client);
      if (front_.metrics) front_.metrics->ConnectionRefused();
      continue;
    }
    front_.ConnectionAccepted();
    const bool overLimit = front_.connections.Held() > holdLimit_ && !MakeRoom();
    gate_.Admit(client, peer, peerLength, overLimit);
  }
}

bool Acceptor::MakeRoom() {
  const std::size_t wanted = std::max<std::size_t>(1, holdLimit_ / 64);
  std::size_t made = gate_.CloseLingering(wanted);
  if (made < wanted) {
    const std::size_t idle = front_.connections.ShutDownIdle(wanted - made);
    if (front_.metrics && idle > 0) front_.metrics->IdleClosed(idle);
    made += idle;
  }
  // Then the oldest unfinished requests, those waiting in the gate and those libmicrohttpd reads, oldest first.
  const auto served = front_.connections.OldestUnfinished(wanted - made);
  auto next = served.begin();
  while (made < wanted) {
    const std::optional<std::int64_t> gated = gate_.OldestWaitingSince();
    if (gated && (next == served.end() || *gated <= next->first)) {
      gate_.DropOldestWaiting();
      ++made;
      continue;
    }
    if (next == served.end()) break;
    bool dropped = false;
    front_.connections.Find(next++->second,
                            [&](Connection& connection) { dropped = front_.connections.ShutDown(connection); });
    if (!dropped) continue;  // closed or dropped meanwhile: room all the same, but not of our making
    if (front_.metrics) front_.metrics->SlowClientDropped();
    ++made;
  }
  return made > 0;
}

// Idle means no connection held, none accepted or closed within stopWhenIdle, and no request under way.
bool Acceptor::IdleLongEnough() const {
  const auto idle = front_.options.stopWhenIdle;
  if (idle <= std::chrono::milliseconds::zero() || front_.requestsUnderWay != 0) return false;
  return front_.connections.IdleFor(idle);
}

int Acceptor::WaitMs() const {
  const int gate = gate_.MillisecondsToExpiry();
  const auto idle = front_.options.stopWhenIdle;
  if (idle <= std::chrono::milliseconds::zero()) return gate;
  // Connections that stay open keep it from being idle; a look four times a second notices their end.
  constexpr std::int64_t kLongestWaitMs = 250;
  const std::int64_t leftMs =
      (std::chrono::duration_cast<std::chrono::nanoseconds>(idle).count() - front_.connections.SinceActivity() +
       999'999) / 1'000'000;
  const int wait = static_cast<int>(leftMs > 0 ? std::min(leftMs, kLongestWaitMs) : kLongestWaitMs);
  return gate < 0 ? wait : std::min(wait, gate);
}

}  // namespace service
