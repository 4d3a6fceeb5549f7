// The pieces of the HTTP front that libmicrohttpd's callbacks reach through their `cls`: the options, the
// connection table, the watcher, the render pool and the count of requests under way. HttpServer owns it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "service/http/ConnectionTable.h"
#include "service/http/ConnectionWatcher.h"
#include "service/http/HttpServer.h"
#include "service/http/RenderPool.h"

namespace service {

struct Front {
  // Throws std::runtime_error when the system cannot give the watcher its epoll set.
  explicit Front(HttpServerOptions frontOptions);

  // A request line has arrived; RequestEnded once its request is done with.
  void RequestStarted() noexcept { ++requestsUnderWay; }
  void RequestEnded() noexcept;
  // Waits until no request is under way, or `until`.
  void WaitForRequests(std::chrono::steady_clock::time_point until);

  const HttpServerOptions options;
  ServiceMetrics* const metrics;  // options.metrics
  ConnectionTable connections;
  ConnectionWatcher watcher;
  std::unique_ptr<RenderPool> pool;  // null without render threads
  std::atomic<std::size_t> requestsUnderWay{0};
  std::atomic<bool> stopping{false};  // answers say Connection: close from now on

 private:
  // Only a request that ends while stopping notifies, so the request path takes no lock in the common case.
  std::mutex stateMutex_;
  std::condition_variable requestsDone_;
};

}  // namespace service
