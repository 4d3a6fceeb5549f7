// The table of open connections that the front's pieces share: the callbacks add and remove them, the
// acceptor counts them, the watcher and the render pool find them by serial number.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "service/http/RenderScheduler.h"

namespace service {

// The steady clock in nanoseconds, as the connections' atomics hold it.
inline std::int64_t SteadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One open connection, from libmicrohttpd's start notice to its close notice.
struct Connection {
  int fd = -1;
  std::uint64_t serial = 0;             // given by ConnectionTable::Add, never reused
  std::string peerKey;                  // the scheduler's key for the client: its IP address (PeerKey)
  std::atomic<RenderTicket> queued{0};  // the render its request has queued, 0 for none
  bool overLimit = false;  // opened while the server already had maxConnections open
  bool dropped = false;    // the watcher shut it down for being late; guarded by the table's lock
  // Since when (SteadyNanoseconds) a request has been awaited on it; 0 while a whole request is answered.
  std::atomic<std::int64_t> awaitingSince{0};
};

// Every open connection by its serial number. Entries leave in the close notice, which libmicrohttpd gives
// before it closes the socket, so a socket is never shut down after its number was handed to a new
// connection; the serial, never reused, is what the watcher's epoll set carries, so a notice about a closed
// connection cannot reach its successor. Thread-safe.
class ConnectionTable {
 public:
  explicit ConnectionTable(unsigned maxConnections) : maxConnections_(maxConnections) {}

  // Gives `connection` its serial, adds it and marks it overLimit when the table then holds more than
  // maxConnections. Throws only std::bad_alloc, and then adds nothing.
  void Add(Connection& connection);
  // Takes it out (in its close notice), and counts that as activity.
  void Remove(const Connection& connection);
  std::size_t Size() const;

  // A connection has been accepted: it is not in the table until its worker starts it, microseconds later.
  void NoteActivity() noexcept { lastActivity_ = SteadyNanoseconds(); }
  // Nanoseconds since the last accept or close.
  std::int64_t SinceActivity() const noexcept { return SteadyNanoseconds() - lastActivity_; }
  // No connection open, and none accepted or closed within `idle`.
  bool IdleFor(std::chrono::nanoseconds idle) const;

  // Calls `visit(connection)` under the table's lock when `serial` is open, and says whether it is. The
  // connection cannot close while `visit` runs; it must not call back into the table.
  template <typename Visit>
  bool Find(std::uint64_t serial, Visit&& visit) {
    std::lock_guard lock(mutex_);
    const auto found = connections_.find(serial);
    if (found == connections_.end()) return false;
    visit(*found->second);
    return true;
  }
  // Calls `visit(connection)` for every open connection, under the table's lock.
  template <typename Visit>
  void ForEach(Visit&& visit) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : connections_) visit(*entry.second);
  }

 private:
  const unsigned maxConnections_;
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Connection*> connections_;
  std::uint64_t lastSerial_ = 0;  // 0 is the watcher's wake-up
  // A close sets it under the lock before its connection leaves the table, so IdleFor never sees a table
  // emptied by a close that it has not counted.
  std::atomic<std::int64_t> lastActivity_{SteadyNanoseconds()};
};

}  // namespace service
