#include "service/http/RenderPool.h"

#include <microhttpd.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <utility>
#include <variant>

#include "service/http/ServiceMetrics.h"

// A chart to draw is queued with its connection suspended (MHD_ALLOW_SUSPEND_RESUME), in the handler's call
// after the one that completes the request (see RenderOrDefer in Callbacks.cpp for why), the suspension
// made under the queue's lock before a render thread can see the job; the render thread stores the answer
// and calls MHD_resume_connection, and libmicrohttpd calls the handler again with the same request, which
// then sends it. The resume may come before the handler has even returned from the suspending call; in
// 0.9.75 that call then simply follows (tried: a resume made and joined on another thread inside the handler
// gives the answer on the next call, with no busy loop). libmicrohttpd must not stop while a connection is
// suspended (it aborts), so every suspension is counted and resumed before the daemon stops.
//
// A suspended connection is out of libmicrohttpd's sight: a client that closes or resets gives no callback,
// and the connection never times out. The watcher's epoll set still has it: QueueRender re-arms its
// EPOLLRDHUP, so an end of stream seen before is reported again. An end of stream alone does not tell a
// client that has gone (close) from one that has only ended its sending side and waits for its answer (a
// half-close, which must be answered): both are CLOSE_WAIT here, and a read sees 0 bytes in both. Data sent
// to a closed socket draws a reset, so for an HTTP/1.1 request still queued the watcher sends
// "HTTP/1.1 100 Continue" (an interim answer every HTTP/1.1 client must accept before the final one), under
// the queue's lock so that no answer can be on its way at the same time, and watches for EPOLLHUP|EPOLLERR. A
// closed client resets within a round trip and its render is taken off the queue and dropped unmade; a
// half-closed one reads the 100 and later its answer. The probe is sent only when nothing of ours is still
// unsent or unacknowledged (SIOCOUTQ 0), so it always goes whole, and only while no render thread is waiting
// for work: with one waiting, the render is taken at once and there is nothing to save. HTTP/1.0 gets no
// 1xx: its queued charts are drawn even for a client that has gone.

namespace service {

RenderPool::RenderPool(unsigned threads, RenderSchedulerLimits limits, ConnectionTable& connections,
                       ConnectionWatcher& watcher, ServiceMetrics* metrics)
    : threads_(std::max(1U, threads)),
      connections_(connections),
      watcher_(watcher),
      metrics_(metrics),
      queue_(limits) {}

void RenderPool::Start() {
  try {
    for (unsigned i = 0; i < threads_; ++i) renderers_.emplace_back([this] { Render(); });
  } catch (...) {
    // A joinable thread left to the member destructors would end the program.
    Stop();
    throw;
  }
}

std::optional<Answer> RenderPool::QueueRender(MHD_Connection* connection, RequestState& request,
                                              std::string_view client) {
  Connection* const state = request.connection;
  const RenderCost cost = request.deferred.cost;
  RenderJob job{connection, &request, std::move(request.deferred.make), std::chrono::steady_clock::now(), false};
  const auto pushed = queue_.Push(client, cost, job, [&](RenderTicket ticket, RenderJob&) noexcept {
    MHD_suspend_connection(connection);
    request.stage.store(RequestState::Stage::Queued, std::memory_order_relaxed);
    ++suspended_;
    if (metrics_) metrics_->RenderQueued();
    if (state == nullptr) return;
    state->queued = ticket;
    // An end of stream reported before is reported again, now that it may mean a queued render to drop.
    watcher_.Rearm(state->fd, state->serial, EPOLLRDHUP | EPOLLONESHOT);
  });
  if (const auto* refusal = std::get_if<RenderRefusal>(&pushed)) return Unavailable(*refusal);
  return std::nullopt;
}

Answer RenderPool::Unavailable(RenderRefusal refusal) {
  if (metrics_) {
    metrics_->Unavailable(refusal == RenderRefusal::ClientQueueFull ? UnavailableReason::ClientQueueFull
                          : refusal == RenderRefusal::QueueFull     ? UnavailableReason::QueueFull
                                                                    : UnavailableReason::Stopping);
  }
  const std::uint64_t microseconds = queue_.QueuedCost() / threads_;
  Answer answer = TextAnswer(MHD_HTTP_SERVICE_UNAVAILABLE, std::string(RefusalReason(refusal)));
  const std::uint64_t seconds = std::max<std::uint64_t>(1, (microseconds + 999999) / 1000000);
  answer.headers.emplace_back("Retry-After", std::to_string(seconds));
  return answer;
}

// The render threads: each takes the next render the scheduler picks, makes it and resumes its connection.
void RenderPool::Render() {
  while (std::optional<RenderQueue<RenderJob>::Taken> taken = queue_.Take()) {
    RenderJob& job = taken->job;
    if (metrics_) metrics_->RenderTaken(std::chrono::steady_clock::now() - job.queued);
    Answer answer;
    try {
      answer = job.make();
    } catch (...) {
      // make never throws by its contract; should it, the client still gets an answer.
      answer = TextAnswer(MHD_HTTP_INTERNAL_SERVER_ERROR, "internal error");
    }
    if (metrics_) metrics_->Rendered();
    Resume(job, std::move(answer));
  }
}

// A queued render whose client has ended its side is probed, and dropped once the client proves gone (see
// the opening comment).
void RenderPool::NoticeEndOfStream(std::uint64_t serial, std::uint32_t events) {
  RenderTicket ticket = 0;
  int fd = -1;
  const bool open = connections_.Find(serial, [&](const Connection& connection) {
    ticket = connection.queued;
    fd = connection.fd;
  });
  if (!open || ticket == 0) return;
  const bool gone = (events & (EPOLLHUP | EPOLLERR)) != 0 || ProbeClient(ticket, fd, serial);
  if (!gone) return;
  if (std::optional<RenderJob> job = queue_.Cancel(ticket)) {
    if (metrics_) metrics_->RenderDropped(true);
    ResumeToClose(*job);
  }
}

// Sends the interim 100 to the client of a queued HTTP/1.1 chart, once, when it can go whole and no render
// thread waits; true when the send shows the client gone.
bool RenderPool::ProbeClient(RenderTicket ticket, int fd, std::uint64_t serial) {
  if (queue_.WaitingTakers() != 0) return false;
  bool gone = false;
  // While the job is queued its connection is suspended, so the socket is open and nothing else writes on it.
  queue_.IfQueued(ticket, [&](RenderJob& job) noexcept {
    int unsent = 0;
    if (job.probed || !job.request->http11 || ioctl(fd, SIOCOUTQ, &unsent) != 0 || unsent != 0) return;
    job.probed = true;
    static constexpr char kProbe[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (send(fd, kProbe, sizeof kProbe - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
      gone = errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
      return;
    }
    watcher_.Rearm(fd, serial, EPOLLONESHOT);  // EPOLLHUP and EPOLLERR are always reported
  });
  return gone;
}

void RenderPool::Resume(RenderJob& job, Answer answer) {
  job.request->ready = std::move(answer);
  ResumeAt(job, RequestState::Stage::AnswerReady);
}

void RenderPool::ResumeToClose(RenderJob& job) { ResumeAt(job, RequestState::Stage::ClientGone); }

void RenderPool::ResumeAt(RenderJob& job, RequestState::Stage stage) {
  RequestState& request = *job.request;
  if (request.connection != nullptr) request.connection->queued = 0;
  request.stage.store(stage, std::memory_order_release);
  // From here on libmicrohttpd may answer and free the request on its own thread.
  MHD_resume_connection(job.connection);
  if (--suspended_ == 0 && stopped_) {
    std::lock_guard lock(stateMutex_);
    allResumed_.notify_all();
  }
}

void RenderPool::Stop() {
  queue_.Close();
  stopped_ = true;
  std::vector<RenderJob> left;
  try {
    left = queue_.Drain();
  } catch (const std::bad_alloc&) {
    // The render threads make them instead: after Close they take what is queued before they end.
  }
  for (RenderJob& job : left) {
    if (metrics_) metrics_->RenderDropped(false);
    Resume(job, Unavailable(RenderRefusal::Closed));
  }
  for (std::thread& renderer : renderers_) {
    if (renderer.joinable()) renderer.join();
  }
  std::unique_lock lock(stateMutex_);
  allResumed_.wait(lock, [this] { return suspended_ == 0; });
}

}  // namespace service
