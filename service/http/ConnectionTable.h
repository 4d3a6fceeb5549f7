// The table of open connections that the front's pieces share: the acceptor counts every connection it holds,
// in its head gate or handed to libmicrohttpd; the callbacks add and remove those libmicrohttpd serves; the
// watcher and the render pool find them by serial number, and the acceptor looks there for room.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/http/RenderScheduler.h"

namespace service {

// The steady clock in nanoseconds, as the connections' atomics hold it.
inline std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One connection libmicrohttpd serves, from its start notice to its close notice.
struct Connection {
  int fd = -1;
  std::uint64_t serial = 0;             // given by ConnectionTable::Add, never reused
  std::string peerKey;                  // the scheduler's key for the client: its IP address (PeerKey)
  std::atomic<RenderTicket> queued{0};  // the render its request has queued, 0 for none
  bool dropped = false;  // shut down by the service (late, or to make room); guarded by the table's lock
  // Since when (SteadyNanoseconds) a request has been awaited on it; 0 while a whole request is answered.
  std::atomic<std::int64_t> awaitingSince{0};
  std::atomic<bool> served{false};          // an answer has been sent whole on it
  std::atomic<bool> requestStarted{false};  // the request line of the request awaited has arrived
  // Its first request, whose head the head gate has checked, is still to come; only its worker thread reads
  // and clears it (OnRequestLine).
  bool firstRequest = true;
};

// Every connection libmicrohttpd serves, by its serial number, and the count of all the service holds.
// Entries leave in the close notice, which libmicrohttpd gives before it closes the socket, so a socket is
// never shut down after its number was handed to a new connection; the serial, never reused, is what the
// watcher's epoll set carries, so a notice about a closed connection cannot reach its successor. Thread-safe.
class ConnectionTable {
 public:
  // Gives `connection` its serial and adds it, awaited since its socket was handed over (NoteHandOver).
  // Throws only std::bad_alloc, and then adds nothing.
  void Add(Connection& connection);
  // Takes it out (in its close notice).
  void Remove(const Connection& connection);

  // The acceptor has taken a connection; Released once the service has closed it, whoever closed it.
  void Accepted() noexcept { ++held_; }
  void Released() noexcept;
  // Connections held, less those shut down and not yet closed.
  std::size_t Held() const noexcept;

  // The acceptor hands the socket `fd`, accepted at `since` (SteadyNanoseconds), to libmicrohttpd: its request
  // deadline counts from then. ForgetHandOver when libmicrohttpd refused it. Throws only std::bad_alloc.
  void NoteHandOver(int fd, std::int64_t since);
  void ForgetHandOver(int fd);

  // Shuts `connection` down (libmicrohttpd then closes it on its own thread) and marks it dropped; under
  // the table's lock (in Find or ForEach). False when it was dropped already.
  bool ShutDown(Connection& connection) noexcept;

  // Room at the connection limit: shuts down up to `count` idle keep-alive connections (answered, and no
  // request line since), longest idle first, and gives how many.
  std::size_t ShutDownIdle(std::size_t count);
  // The `count` oldest connections with a request unfinished: (since when awaited, serial), oldest first.
  std::vector<std::pair<std::int64_t, std::uint64_t>> OldestUnfinished(std::size_t count);

  // A connection has been accepted: activity, for IdleFor.
  void NoteActivity() noexcept { lastActivity_ = SteadyNanoseconds(); }
  // Nanoseconds since the last accept or close.
  std::int64_t SinceActivity() const noexcept { return SteadyNanoseconds() - lastActivity_; }
  // No connection held, and none accepted or closed within `idle`.
  bool IdleFor(std::chrono::nanoseconds idle) const;

  // Calls `visit(connection)` under the table's lock when `serial` is open, and says whether it is. The
  // connection cannot close while `visit` runs; it must not call back into the table but ShutDown.
  template <typename Visit>
  bool Find(std::uint64_t serial, Visit&& visit) {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(serial);
    if (found == connections_.end()) return false;
    visit(*found->second);
    return true;
  }
  // Calls `visit(connection)` for every open connection, under the table's lock; as for Find.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : connections_) visit(*entry.second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Connection*> connections_;
  std::unordered_map<int, std::int64_t> handedOver_;  // socket -> accepted at, until its start notice
  std::uint64_t lastSerial_ = 0;  // 0 is the watcher's wake-up
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> closing_{0};  // dropped and not yet removed; only ever <= held_
  // A close sets it before the count falls, so IdleFor never sees a table emptied by a close that it has
  // not counted.
  std::atomic<std::int64_t> lastActivity_{SteadyNanoseconds()};
};

}  // namespace service
