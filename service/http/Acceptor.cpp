#include "service/http/Acceptor.h"

#include <microhttpd.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "service/http/Front.h"
#include "service/http/ServiceMetrics.h"

// Accepting is ours: libmicrohttpd's own accepting lets the first worker to wake take a whole burst of
// connections, and with keep-alive they stay on it: one core rendered while the other idled. Connections
// handed over with MHD_add_connection are spread over the workers by socket number, skipping full ones.
//
// 503: connections past ours are answered 503 on their first request; past a little headroom above it the
// acceptor closes them at once. libmicrohttpd's own limit must never be met: in 0.9.75 a worker thread
// that meets it with a connection handed over by MHD_add_connection blocks on a lock of its own for good,
// and with it every connection on that thread and the daemon's stop (a flood of connections did it). So
// the acceptor counts, and libmicrohttpd's limit is set beyond what the descriptor limit lets a thread reach.

namespace service {
namespace {

constexpr unsigned kConnectionHeadroomPerThread = 8;
constexpr unsigned kMinConnectionHeadroom = 16;
constexpr int kAcceptBatch = 64;  // connections taken per wake-up

std::size_t AcceptLimit(unsigned maxConnections, unsigned threads) {
  const unsigned headroom = std::max(kMinConnectionHeadroom, kConnectionHeadroomPerThread * threads);
  return std::size_t{std::max(1U, maxConnections)} + headroom;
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
    : listener_(std::move(listener)), front_(front), acceptLimit_(AcceptLimit(front.options.maxConnections, threads)) {}

void Acceptor::Start(MHD_Daemon* daemon) {
  daemon_ = daemon;
  thread_ = std::thread([this] { Run(); });
}

void Acceptor::Stop() {
  if (thread_.joinable()) {
    wake_.Notify();
    thread_.join();
  }
  listener_.Reset();
}

void Acceptor::Pause() const {
  pollfd wake{wake_.Get(), POLLIN, 0};
  poll(&wake, 1, 100);
}

void Acceptor::Run() {
  bool troubleReported = false;  // one line per spell of failures, not one per attempt
  for (;;) {
    if (IdleLongEnough()) {
      if (front_.options.onIdle) front_.options.onIdle();
      return;
    }
    pollfd events[2] = {{listener_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    if (poll(events, 2, WaitMs()) < 0) {
      if (errno == EINTR) continue;
      // Only a shortage of kernel memory makes poll fail here; giving up would leave a service that runs
      // but takes no connections.
      if (!troubleReported)
        std::fprintf(stderr, "vantile-chartd: cannot wait for connections: %s\n", std::strerror(errno));
      troubleReported = true;
      Pause();
      continue;
    }
    if (events[1].revents != 0) return;
    if ((events[0].revents & POLLIN) != 0) TakeBatch(troubleReported);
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
    // Connections handed over but not yet started by their worker are not counted, so a burst may pass the
    // limit by what the workers have not taken in yet; they are answered 503 like the rest.
    if (front_.connections.Size() >= acceptLimit_) {
      close(client);
      if (front_.metrics) front_.metrics->ConnectionRefused();
      continue;
    }
    // libmicrohttpd closes the socket itself when it cannot take it.
    MHD_add_connection(daemon_, client, reinterpret_cast<const sockaddr*>(&peer), peerLength);
  }
}

// Idle means no connection open, none accepted or closed within stopWhenIdle, and no request under way. A
// connection just handed to libmicrohttpd is not in the table until its worker starts it, microseconds
// later; the stopWhenIdle since its accept covers that.
bool Acceptor::IdleLongEnough() const {
  const auto idle = front_.options.stopWhenIdle;
  if (idle <= std::chrono::milliseconds::zero() || front_.requestsUnderWay != 0) return false;
  return front_.connections.IdleFor(idle);
}

int Acceptor::WaitMs() const {
  const auto idle = front_.options.stopWhenIdle;
  if (idle <= std::chrono::milliseconds::zero()) return -1;
  // Connections that stay open keep it from being idle; a look four times a second notices their end.
  constexpr std::int64_t kLongestWaitMs = 250;
  const std::int64_t leftMs =
      (std::chrono::duration_cast<std::chrono::nanoseconds>(idle).count() - front_.connections.SinceActivity() +
       999'999) / 1'000'000;
  return static_cast<int>(leftMs > 0 ? std::min(leftMs, kLongestWaitMs) : kLongestWaitMs);
}

}  // namespace service
