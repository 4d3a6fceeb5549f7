// The watcher: a thread that ends what libmicrohttpd would leave open. It wakes libmicrohttpd for
// connections whose client has half-closed (ended its sending side), and shuts down connections whose
// request is late.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "service/http/ConnectionTable.h"
#include "service/http/Descriptor.h"
#include "service/http/EventFd.h"

namespace service {

class ServiceMetrics;

class ConnectionWatcher {
 public:
  // Told on the watcher's thread of every end of stream (and failure) it sees, with epoll's events, before
  // the watcher acts on it. The render pool listens here for the clients of queued charts.
  using EndOfStreamNotice = std::function<void(std::uint64_t serial, std::uint32_t events)>;

  // A connection whose request has not arrived whole within `requestDeadline` is shut down (and counted in
  // `metrics`, which may be null). Throws std::runtime_error when the system cannot make its epoll set.
  ConnectionWatcher(ConnectionTable& connections, std::chrono::milliseconds requestDeadline,
                    ServiceMetrics* metrics);
  ~ConnectionWatcher() { Stop(); }
  ConnectionWatcher(const ConnectionWatcher&) = delete;
  ConnectionWatcher& operator=(const ConnectionWatcher&) = delete;

  // Before Start only.
  void OnEndOfStream(EndOfStreamNotice notice) { notice_ = std::move(notice); }
  void Start();
  // Ends the thread. Idempotent.
  void Stop();

  // Reports the client's end of stream on `fd` once (EPOLLRDHUP, one shot). Closing the socket takes it out
  // of the set. Should this fail (out of kernel memory), the deadline still ends a half-closed connection.
  void Watch(int fd, std::uint64_t serial) noexcept;
  // Arms `fd` again for one report of `events` (EPOLLHUP and EPOLLERR are always reported).
  void Rearm(int fd, std::uint64_t serial, std::uint32_t events) noexcept;

 private:
  // A connection whose client has half-closed, until the watcher has woken libmicrohttpd for it.
  struct HalfClosed {
    std::uint64_t serial = 0;
    std::chrono::steady_clock::time_point checkAt;  // when to look at it next
    std::chrono::milliseconds wait{0};              // how long after that to look again
  };

  void Run();
  void WakeHalfClosed(std::vector<HalfClosed>& halfClosed);
  void DropLate();

  ConnectionTable& connections_;
  const std::chrono::milliseconds requestDeadline_;
  ServiceMetrics* const metrics_;
  EndOfStreamNotice notice_;
  Descriptor epoll_;  // every connection, for the client's end of stream
  EventFd wake_;      // in that set, under kWake: stops the thread
  std::thread thread_;
};

}  // namespace service
