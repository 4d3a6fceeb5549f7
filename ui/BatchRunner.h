#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "batch/ChartBatch.h"

namespace ui {

// A run of many charts (batch::RunBatch) on a thread of its own, told to the window on the window's thread:
// what the run's thread reports is queued to the runner's thread and sent from there, so the window stays
// responsive and its handlers never meet the run's thread. Rows done while the window's thread is busy come
// in one go: hundreds of rows a second wake it once for each turn of its event loop, not once a row. One
// run at a time.
class BatchRunner : public QObject {
  Q_OBJECT

 public:
  explicit BatchRunner(QObject* parent = nullptr);
  // Abandons a run under way (its charts in flight dropped, its record still written) and waits for it.
  ~BatchRunner() override;
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  // Starts the run of `plan` with `settings`; false when one is under way or no thread could be had.
  bool Start(batch::BatchPlan plan, batch::BatchSettings settings);
  // Begins no chart more; those in flight are finished and written, and then `finished` comes.
  void Cancel();
  // From Start until `finished` has been sent.
  bool Running() const noexcept { return running_; }
  bool Cancelling() const noexcept { return running_ && stop_ && stop_->Cancelled(); }

  const batch::BatchPlan& Plan() const noexcept { return plan_; }
  const batch::BatchSettings& Settings() const noexcept { return settings_; }
  // The last run's result, once `finished` has come.
  const batch::BatchResult& Result() const noexcept { return result_; }

 signals:
  // Row `row` of the plan is done: its outcome (Result() has it too once the run is over). Sent on the
  // runner's own thread.
  void rowDone(int row, const batch::RowOutcome& outcome);
  // The run is over and its record written (or Result().manifestError says why not). Sent on the runner's
  // own thread after every rowDone, once Running() is false.
  void finished();

 private:
  // On the run's thread: keeps the row for the runner's thread, and wakes that one when none was waiting.
  void Keep(std::size_t row, const batch::RowOutcome& outcome);
  // On the runner's thread: sends rowDone for every row kept.
  void SendRowsDone();

  std::mutex mutex_;  // guards pending_
  std::vector<std::pair<std::size_t, batch::RowOutcome>> pending_;
  batch::BatchPlan plan_;
  batch::BatchSettings settings_;
  batch::BatchResult result_;
  std::unique_ptr<batch::BatchStop> stop_;
  std::thread thread_;
  bool running_ = false;
};

}  // namespace ui
