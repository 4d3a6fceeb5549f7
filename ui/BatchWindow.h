#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "batch/ChartBatch.h"
#include "chart/DownloadToStream.h"
#include "ui/LocalChartService.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace ui {

class BatchRunner;

// Where the batch window asks for its charts: the main window's chart service.
struct BatchService {
  std::string address;
  chart::DownloadLimits limits;
  std::optional<LocalChartService> local;  // what the message says to start when nothing listens there
};

// "Make Charts from a List": a list file (a plain list, or a CSV file of names and data) made into one
// chart file a row in a folder, at the size, level and format chosen here (taken from the main window when
// it opens), with a record of the run (charts.csv) beside them.
//
// The run goes on a thread of its own (BatchRunner): the window shows its progress as rows are done, Cancel
// stops it after the charts in flight, and at its end it says how many charts were written and lists by
// line those that failed. Closing the window while a run goes on cancels the run first; the window closes
// once the run has ended.
class BatchWindow : public QDialog {
  Q_OBJECT

 public:
  explicit BatchWindow(BatchService service, QWidget* parent = nullptr);
  // A run still going is abandoned (its charts in flight dropped; its record written) and waited for.
  ~BatchWindow() override;

  // Takes the size, level and format rows of the main window's boxes (the same rows as this window's).
  void TakeChartSettings(int sizeRow, int levelRow, int formatRow);
  bool Running() const;
  // The runner, for the tests: its plan and, after a run, its result.
  const BatchRunner& Runner() const { return *runner_; }

  // The handlers, named after the control and the event that calls them.
  void btnBrowseListClick();
  void btnBrowseFolderClick();
  void btnStartClick();
  void btnCancelClick();

  QLabel* lblListFile = nullptr;       // "List file:", edtListFile's label
  QLineEdit* edtListFile = nullptr;    // the list's path
  QPushButton* btnBrowseList = nullptr;
  QLabel* lblFolder = nullptr;         // "Folder:", edtFolder's label
  QLineEdit* edtFolder = nullptr;      // where the charts go
  QPushButton* btnBrowseFolder = nullptr;
  QLabel* lblSize = nullptr;           // "Size:"
  QComboBox* cbSize = nullptr;
  QLabel* lblLevel = nullptr;          // "Error correction:"
  QComboBox* cbxErrCorrLevel = nullptr;
  QLabel* lblFormat = nullptr;         // "Format:"
  QComboBox* cbSaveFormat = nullptr;
  QProgressBar* pbProgress = nullptr;  // rows done of all, and the time left
  QLabel* lblSummary = nullptr;        // what the run came to
  QListWidget* lstFailures = nullptr;  // the rows that failed, and the charts with a read-back warning, by line
  QPushButton* btnStart = nullptr;     // "Start"
  QPushButton* btnCancel = nullptr;    // "Cancel", while a run goes on
  QPushButton* btnClose = nullptr;     // "Close", while none does

 public slots:
  // Escape, Close and the window's close button: cancels a run first, and closes once it has ended.
  void reject() override;

 private:
  void BuildLayout();
  void ShowRunning(bool running);
  void RowDone(int row, const batch::RowOutcome& outcome);
  void RunFinished();
  // The plan of a run of what the fields say, or nothing after telling the user why not (or the user
  // cancelled at the question about files that are there already).
  std::optional<batch::BatchPlan> Plan(const QString& folder);
  QString ProgressText(int done, int total) const;
  void ShowProgress();

  BatchService service_;
  std::unique_ptr<BatchRunner> runner_;
  QElapsedTimer clock_;  // since the run started
  int done_ = 0;         // rows done in the run
  // The progress bar follows done_ a few times a second, not at every row: hundreds of rows a second need
  // not repaint it, nor tell a screen reader, hundreds of times.
  QTimer progressTimer_;
  bool closeWhenDone_ = false;
};

}  // namespace ui
