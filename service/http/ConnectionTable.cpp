#include "service/http/ConnectionTable.h"

#include <sys/socket.h>

#include <algorithm>

namespace service {

void ConnectionTable::Add(Connection& connection) {
  std::lock_guard lock(mutex_);
  connections_.emplace(lastSerial_ + 1, &connection);  // the one step that may throw, before any change
  connection.serial = ++lastSerial_;
  const auto handedOver = handedOver_.find(connection.fd);
  connection.awaitingSince = handedOver != handedOver_.end() ? handedOver->second : SteadyNanoseconds();
  if (handedOver != handedOver_.end()) handedOver_.erase(handedOver);
}

void ConnectionTable::Remove(const Connection& connection) {
  std::lock_guard lock(mutex_);
  if (connections_.erase(connection.serial) != 0 && connection.dropped) --closing_;
}

void ConnectionTable::Released() noexcept {
  lastActivity_ = SteadyNanoseconds();
  --held_;
}

std::size_t ConnectionTable::Held() const noexcept {
  const std::size_t closing = closing_;
  const std::size_t held = held_;
  return held > closing ? held - closing : 0;
}

void ConnectionTable::NoteHandOver(int fd, std::int64_t since) {
  std::lock_guard lock(mutex_);
  handedOver_[fd] = since;
}

void ConnectionTable::ForgetHandOver(int fd) {
  std::lock_guard lock(mutex_);
  handedOver_.erase(fd);
}

bool ConnectionTable::ShutDown(Connection& connection) noexcept {
  if (connection.dropped) return false;
  // libmicrohttpd sees the end of the stream and closes the connection on its own thread.
  shutdown(connection.fd, SHUT_RDWR);
  connection.dropped = true;
  ++closing_;
  return true;
}

std::size_t ConnectionTable::ShutDownIdle(std::size_t count) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::int64_t, Connection*>> idle;
  for (const auto& [serial, connection] : connections_) {
    const std::int64_t since = connection->awaitingSince;
    if (since != 0 && connection->served && !connection->requestStarted && !connection->dropped)
      idle.emplace_back(since, connection);
  }
  count = std::min(count, idle.size());
  std::partial_sort(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(count), idle.end());
  for (std::size_t i = 0; i < count; ++i) ShutDown(*idle[i].second);
  return count;
}

std::vector<std::pair<std::int64_t, std::uint64_t>> ConnectionTable::OldestUnfinished(std::size_t count) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::int64_t, std::uint64_t>> unfinished;
  for (const auto& [serial, connection] : connections_) {
    const std::int64_t since = connection->awaitingSince;
    if (since != 0 && (connection->requestStarted || !connection->served) && !connection->dropped)
      unfinished.emplace_back(since, serial);
  }
  count = std::min(count, unfinished.size());
  std::partial_sort(unfinished.begin(), unfinished.begin() + static_cast<std::ptrdiff_t>(count), unfinished.end());
  unfinished.resize(count);
  return unfinished;
}

bool ConnectionTable::IdleFor(std::chrono::nanoseconds idle) const {
  return held_ == 0 && SteadyNanoseconds() - lastActivity_ >= idle.count();
}

}  // namespace service
