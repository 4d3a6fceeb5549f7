/*
 * Keeps the open connections, keyed by a serial that is never reused, under one mutex; Add numbers
 * and flags each connection, and Remove stamps the close as activity.
 */
#include "service/http/ConnectionTable.h"

namespace service {

void ConnectionTable::Add(Connection& connection) {
  std::lock_guard lock(mutex_);
  connection.serial = ++lastSerial_;
  connections_.emplace(connection.serial, &connection);
  // The limit only flags a connection and never refuses it: with a limit of 100, the 101st is
  // added with overLimit set.
  connection.overLimit = connections_.size() > maxConnections_;
}

void ConnectionTable::Remove(const Connection& connection) {
  std::lock_guard lock(mutex_);
  // The stamp comes before the erase, so IdleFor never sees a table emptied by a close whose time
  // it has not taken.
  lastActivity_ = SteadyNanoseconds();
  connections_.erase(connection.serial);
}

std::size_t ConnectionTable::Size() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

bool ConnectionTable::IdleFor(std::chrono::nanoseconds idle) const {
  std::lock_guard lock(mutex_);
  return connections_.empty() && SteadyNanoseconds() - lastActivity_ >= idle.count();
}

}  // namespace service
