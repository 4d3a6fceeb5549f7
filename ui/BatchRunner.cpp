/*
 * Runs one batch::RunBatch on a thread started by Start. Keep collects each finished row under
 * mutex_, and SendRowsDone drains those rows on the runner's thread. A queued lambda then stores
 * the result, clears running_ and emits finished. stop_ is made anew for each run, so Cancel and
 * the destructor always reach the run under way.
 */
#include "ui/BatchRunner.h"

#include <QMetaObject>
#include <system_error>
#include <utility>

namespace ui {

BatchRunner::BatchRunner(QObject* parent) : QObject(parent) {}

BatchRunner::~BatchRunner() {
  if (stop_) stop_->Abandon();
  if (thread_.joinable()) thread_.join();
}

bool BatchRunner::Start(batch::BatchPlan plan, batch::BatchSettings settings) {
  if (running_) return false;
  if (thread_.joinable()) thread_.join();  // the last run's thread, which has ended
  plan_ = std::move(plan);
  settings_ = std::move(settings);
  result_ = {};
  stop_ = std::make_unique<batch::BatchStop>();
  try {
    // The thread is handed the raw BatchStop pointer taken here; stop_ is replaced only by a later
    // Start, after this thread has been joined.
    thread_ = std::thread([this, stop = stop_.get()] {
      auto result = std::make_shared<batch::BatchResult>(batch::RunBatch(
          plan_, settings_, *stop, [this](std::size_t row, const batch::RowOutcome& outcome) { Keep(row, outcome); }));
      // Dropped by Qt when the runner has gone by the time its thread would run it.
      QMetaObject::invokeMethod(
          this,
          [this, result] {
            // Drains any rows kept since the last queued drain, so every rowDone is sent before
            // finished.
            SendRowsDone();
            result_ = std::move(*result);
            running_ = false;
            emit finished();
          },
          Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    return false;
  }
  running_ = true;
  return true;
}

void BatchRunner::Keep(std::size_t row, const batch::RowOutcome& outcome) {
  bool first = false;
  {
    const std::lock_guard lock(mutex_);
    first = pending_.empty();
    pending_.emplace_back(row, outcome);
  }
  if (first) QMetaObject::invokeMethod(this, [this] { SendRowsDone(); }, Qt::QueuedConnection);
}

void BatchRunner::SendRowsDone() {
  std::vector<std::pair<std::size_t, batch::RowOutcome>> rows;
  {
    const std::lock_guard lock(mutex_);
    rows.swap(pending_);
  }
  for (const auto& [row, outcome] : rows) emit rowDone(static_cast<int>(row), outcome);
}

void BatchRunner::Cancel() {
  if (running_ && stop_) stop_->Cancel();
}

}  // namespace ui
