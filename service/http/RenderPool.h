// The render pool's HTTP side: charts queued with their connections suspended, drawn by render threads in
// the order of a RenderScheduler, and handed back to libmicrohttpd; the 503s of a full queue; the clients of
// queued charts that have gone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "service/Answer.h"
#include "service/http/ConnectionTable.h"
#include "service/http/ConnectionWatcher.h"
#include "service/http/RenderQueue.h"
#include "service/http/RequestState.h"

struct MHD_Connection;

namespace service {

class ServiceMetrics;

class RenderPool {
 public:
  // `threads` render threads (at least 1) once Started, queueing within `limits` (std::invalid_argument when
  // RenderScheduler refuses them). The table, the watcher and the metrics (null: none) outlive the pool.
  RenderPool(unsigned threads, RenderSchedulerLimits limits, ConnectionTable& connections,
             ConnectionWatcher& watcher, ServiceMetrics* metrics);
  ~RenderPool() { Stop(); }
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  void Start();
  // Closes the queue, answers what is still queued 503, lets the renders under way finish and waits for
  // every suspended connection to be resumed, so that libmicrohttpd may stop. Idempotent.
  void Stop();

  // Charts queued and not yet taken by a render thread.
  std::size_t Queued() const { return queue_.Size(); }

  // Queues the request's deferred answer for `client`, with its connection suspended under the queue's lock
  // before a render thread can see it; the connection is resumed with the answer once it is drawn. Called on
  // the connection's worker thread, in the handler's call after the one that completed the request. The
  // 503 to send at once when the queue refuses it (see Unavailable).
  std::optional<Answer> QueueRender(MHD_Connection* connection, RequestState& request, std::string_view client);

  // The watcher's notice of an end of stream: a queued chart whose client has gone is dropped undrawn.
  void NoticeEndOfStream(std::uint64_t serial, std::uint32_t events);

 private:
  // A deferred answer waiting for, or being made on, a render thread; its connection is suspended meanwhile.
  struct RenderJob {
    MHD_Connection* connection = nullptr;
    RequestState* request = nullptr;
    std::function<Answer()> make;
    std::chrono::steady_clock::time_point queued;
    bool probed = false;  // the watcher has sent it an interim 100 (guarded by the queue's lock)
  };

  void Render();
  // The 503 for a render the queue refused, with the time the queue would take to drain; counted.
  Answer Unavailable(RenderRefusal refusal);
  bool ProbeClient(RenderTicket ticket, int fd, std::uint64_t serial);
  // Hands a suspended connection its answer, or (ClientGone) leaves it to be closed, and resumes it; `job`
  // is done with after that.
  void Resume(RenderJob& job, Answer answer);
  void ResumeToClose(RenderJob& job);
  void ResumeAt(RenderJob& job, RequestState::Stage stage);

  const unsigned threads_;
  ConnectionTable& connections_;
  ConnectionWatcher& watcher_;
  ServiceMetrics* const metrics_;
  RenderQueue<RenderJob> queue_;
  std::vector<std::thread> renderers_;

  // Connections suspended for the pool and not yet resumed: libmicrohttpd must not stop while there is one
  // (it aborts). Once the queue is closed, the last resume notifies.
  std::atomic<std::size_t> suspended_{0};
  std::atomic<bool> stopped_{false};
  std::mutex stateMutex_;
  std::condition_variable allResumed_;
};

}  // namespace service
