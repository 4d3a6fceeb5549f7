// The render pool's queue: a RenderScheduler behind a lock, with the work of each render beside it, a blocking
// Take for the render threads, and Close for stopping.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "service/http/RenderScheduler.h"

namespace service {

// Thread-safe: any number of threads may push, cancel and take at once. `Job` is what a render thread needs to
// do the render and hand its answer back (for the HTTP front: the query and the suspended connection); it
// must be movable.
template <typename Job>
class RenderQueue {
 public:
  // Throws std::invalid_argument on limits RenderScheduler refuses.
  explicit RenderQueue(RenderSchedulerLimits limits = {}) : scheduler_(limits) {}

  // Queues `job` for `client` at `cost`, or says why not (RenderScheduler::Push; Closed after Close). On a
  // refusal `job` is left as it was, so the caller can still answer through it. Throws only std::bad_alloc,
  // and then queues nothing (and `job` may have been moved from).
  std::variant<RenderTicket, RenderRefusal> Push(std::string_view client, RenderCost cost, Job& job) {
    return Push(client, cost, job, [](RenderTicket, Job&) noexcept {});
  }

  // The same, and once the job is queued, `onQueued(ticket, job)` runs under the queue's lock, before any
  // render thread can take the job or any other call can see it (the HTTP front suspends the connection
  // there, so that a render cannot end before its connection waits for it). `onQueued` must not throw, and must
  // not call back into this queue.
  template <typename OnQueued>
  std::variant<RenderTicket, RenderRefusal> Push(std::string_view client, RenderCost cost, Job& job,
                                                 OnQueued&& onQueued) {
    RenderTicket ticket = 0;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return RenderRefusal::Closed;
      const auto pushed = scheduler_.Push(client, cost);
      if (const auto* refusal = std::get_if<RenderRefusal>(&pushed)) return *refusal;
      ticket = std::get<RenderTicket>(pushed);
      typename std::unordered_map<RenderTicket, Job>::iterator stored;
      try {
        stored = jobs_.emplace(ticket, std::move(job)).first;
      } catch (...) {
        scheduler_.Cancel(ticket);
        throw;
      }
      static_assert(noexcept(onQueued(ticket, stored->second)), "onQueued runs under the lock and must not throw");
      onQueued(ticket, stored->second);
    }
    ready_.notify_one();
    return ticket;
  }

  // Runs `visit(job)` under the queue's lock when `ticket` is still queued, and says whether it was: while it
  // runs no render thread can take the job. `visit` must not throw, and must not call back into this queue.
  template <typename Visit>
  bool IfQueued(RenderTicket ticket, Visit&& visit) {
    std::lock_guard lock(mutex_);
    const auto found = jobs_.find(ticket);
    if (found == jobs_.end()) return false;
    static_assert(noexcept(visit(found->second)), "visit runs under the lock and must not throw");
    visit(found->second);
    return true;
  }

  // Takes the job of `ticket` back out of the queue, so that it never reaches a render thread; nullopt when
  // it is not queued (a render thread has it, or it was cancelled before).
  std::optional<Job> Cancel(RenderTicket ticket) {
    std::lock_guard lock(mutex_);
    if (!scheduler_.Cancel(ticket)) return std::nullopt;
    return TakeJob(ticket);
  }

  struct Taken {
    ScheduledRender render;
    Job job;
  };

  // The next render to run, waiting for one while the queue is empty. After Close it hands out what is still
  // queued, then nullopt at once: the render threads drain the queue and end.
  std::optional<Taken> Take() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    ready_.wait(lock, [this] { return closed_ || scheduler_.Size() != 0; });
    --waiting_;
    std::optional<ScheduledRender> render = scheduler_.Take();
    if (!render) return std::nullopt;
    return Taken{std::move(*render), TakeJob(render->ticket)};
  }

  // Takes every queued job back out, in no particular order: none of them reaches a render thread.
  // Throws only std::bad_alloc, and then takes none.
  std::vector<Job> Drain() {
    std::lock_guard lock(mutex_);
    std::vector<Job> drained;
    drained.reserve(jobs_.size());
    for (auto& [ticket, job] : jobs_) drained.push_back(std::move(job));
    for (const auto& entry : jobs_) scheduler_.Cancel(entry.first);
    jobs_.clear();
    return drained;
  }

  // From now on Push refuses with Closed, and Take no longer waits. Idempotent.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return scheduler_.Size();
  }
  std::uint64_t QueuedCost() const {
    std::lock_guard lock(mutex_);
    return scheduler_.QueuedCost();
  }
  // The threads waiting in Take for a job: with one there, whatever is queued now is taken at once.
  std::size_t WaitingTakers() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  Job TakeJob(RenderTicket ticket) {  // mutex held; the ticket has a job
    auto found = jobs_.find(ticket);
    Job job = std::move(found->second);
    jobs_.erase(found);
    return job;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  RenderScheduler scheduler_;
  std::unordered_map<RenderTicket, Job> jobs_;
  bool closed_ = false;
  std::size_t waiting_ = 0;  // threads in Take's wait
};

}  // namespace service
