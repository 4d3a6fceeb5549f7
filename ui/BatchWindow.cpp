/*
 * A modeless dialog that turns a list file into chart files in a folder. Plan reads and checks the
 * list, names the files and asks about those already there, and btnStartClick hands that plan and
 * the chosen settings to a BatchRunner. During the run, RowDone counts the rows and inserts
 * failures and warnings in line order, and a timer redraws the progress bar from done_.
 * RunFinished writes the summary and enables the fields again. Closing the window during a run
 * cancels the run, and the window closes once the run has finished.
 */
#include "ui/BatchWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <cstdint>
#include <utility>

#include "base/Error.h"
#include "batch/ChartFileNames.h"
#include "batch/ChartList.h"
#include "batch/ChartManifest.h"
#include "ui/BatchRunner.h"
#include "ui/BoxRows.h"
#include "ui/ChartServiceText.h"
#include "ui/MessageBoxes.h"
#include "ui/WindowColour.h"

namespace ui {

namespace {

constexpr int kNamedExamples = 5;        // of the files there already, the question names so many
constexpr int kProgressInterval = 100;   // ms between two updates of the progress bar during a run

// Labels use the plain-text format, so paths and service sentences shown in the summary appear as
// typed and are never read as rich text.
QLabel* NewLabel(QWidget* parent, const char* name, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  return label;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& text) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  // Enter presses the button that has the focus; in a field or a box it presses Start.
  button->setAutoDefault(true);
  return button;
}

// Fills the box and selects `row`; the row numbers are the same ones TakeChartSettings sets and
// the *At lookups in btnStartClick read.
QComboBox* NewList(QWidget* parent, const char* name, const QStringList& items, int row) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->addItems(items);
  box->setCurrentIndex(row);
  return box;
}

// Encodes through QFile's own file name encoding, so the std::filesystem path names the same file
// Qt would open.
std::filesystem::path PathOf(const QString& path) { return QFile::encodeName(path).toStdString(); }

// "1 chart" and "2 charts".
QString Charts(std::size_t count) {
  return count == 1 ? QStringLiteral("1 chart") : QStringLiteral("%1 charts").arg(count);
}

// The question about the files a run would replace.
QString ExistingFilesText(const std::vector<std::size_t>& existing, const std::vector<std::string>& names,
                          const QString& folder) {
  QStringList examples;
  // existing holds indices into names, the plan's file names; at most five are named, in the given
  // order, so with seven existing the text lists five names and then " and 2 more".
  const std::size_t named = std::min<std::size_t>(existing.size(), kNamedExamples);
  for (std::size_t i = 0; i < named; ++i) examples << QString::fromStdString(names[existing[i]]);
  QString which = examples.join(QStringLiteral(", "));
  if (existing.size() > named) which += QStringLiteral(" and %1 more").arg(existing.size() - named);
  const QString are = existing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are");
  // With one of three files present, this reads "1 of the 3 files of this list is in <folder>
  // already: <name>."
  return QStringLiteral("%1 of the %2 files of this list %3 in %4 already: %5.\n\n"
                        "Replace them with the new charts, skip those rows, or cancel?")
      .arg(existing.size())
      .arg(names.size())
      .arg(are, QDir::toNativeSeparators(folder), which);
}

// "about 12 s left" and the like.
QString TimeLeft(qint64 milliseconds) {
  if (milliseconds < 1000) return QStringLiteral("less than a second left");
  // Rounds up to whole seconds and then to whole minutes: 1500 ms gives 2 s, while 100000 ms gives
  // 100 s, which is 90 or more, so the text says (100+59)/60 = 2 min.
  const qint64 seconds = (milliseconds + 999) / 1000;
  if (seconds < 90) return QStringLiteral("about %1 s left").arg(seconds);
  return QStringLiteral("about %1 min left").arg((seconds + 59) / 60);
}

}  // namespace

// The runner has no Qt parent and is owned by runner_, so the destructor, not QObject child
// deletion, decides when its thread is joined.
BatchWindow::BatchWindow(BatchService service, QWidget* parent)
    : QDialog(parent), service_(std::move(service)), runner_(std::make_unique<BatchRunner>()) {
  BuildLayout();
  connect(btnBrowseList, &QPushButton::clicked, this, [this] { btnBrowseListClick(); });
  connect(btnBrowseFolder, &QPushButton::clicked, this, [this] { btnBrowseFolderClick(); });
  connect(btnStart, &QPushButton::clicked, this, [this] { btnStartClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  // Close goes through reject, which QDialog also calls on Escape, so a run under way is cancelled
  // before the window goes.
  connect(btnClose, &QPushButton::clicked, this, &BatchWindow::reject);
  // Both come on the window's thread (the runner's), finished after the last rowDone: the window has taken
  // the end in by the time the runner says it runs no more.
  connect(runner_.get(), &BatchRunner::rowDone, this, &BatchWindow::RowDone, Qt::DirectConnection);
  connect(runner_.get(), &BatchRunner::finished, this, &BatchWindow::RunFinished, Qt::DirectConnection);
  // The bar is redrawn from done_ on this timer rather than on each rowDone, which can arrive
  // hundreds at a time.
  progressTimer_.setInterval(kProgressInterval);
  connect(&progressTimer_, &QTimer::timeout, this, &BatchWindow::ShowProgress);
}

BatchWindow::~BatchWindow() {
  // The run's thread goes before the window does: nothing it sends may find the window half gone.
  runner_->disconnect(this);
  runner_.reset();
}

void BatchWindow::BuildLayout() {
  setObjectName(QStringLiteral("BatchWindow"));
  setWindowTitle(QStringLiteral("Make Charts from a List"));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  // Modeless, so the main window stays usable while a run goes on.
  setModal(false);
  setSizeGripEnabled(true);

  lblListFile = NewLabel(this, "lblListFile", QStringLiteral("List file:"));
  edtListFile = new QLineEdit(this);
  edtListFile->setObjectName(QStringLiteral("edtListFile"));
  edtListFile->setAccessibleDescription(
      QStringLiteral("A text file with one chart's data a line, or a CSV file of file names and data"));
  btnBrowseList = NewButton(this, "btnBrowseList", QStringLiteral("Browse..."));
  // Two buttons read "Browse...": a screen reader tells them apart by what they browse for.
  btnBrowseList->setAccessibleName(QStringLiteral("Browse for the list file"));
  lblFolder = NewLabel(this, "lblFolder", QStringLiteral("Folder:"));
  edtFolder = new QLineEdit(this);
  edtFolder->setObjectName(QStringLiteral("edtFolder"));
  edtFolder->setAccessibleDescription(QStringLiteral("Where the charts and their record, charts.csv, are written"));
  btnBrowseFolder = NewButton(this, "btnBrowseFolder", QStringLiteral("Browse..."));
  btnBrowseFolder->setAccessibleName(QStringLiteral("Browse for the folder"));
  lblSize = NewLabel(this, "lblSize", QStringLiteral("Size:"));
  cbSize = NewList(this, "cbSize", SizeItems(), DefaultSizeRow);
  lblLevel = NewLabel(this, "lblLevel", QStringLiteral("Error correction:"));
  cbxErrCorrLevel = NewList(this, "cbxErrCorrLevel", LevelItems(), 0);
  lblFormat = NewLabel(this, "lblFormat", QStringLiteral("Format:"));
  cbSaveFormat = NewList(this, "cbSaveFormat", SaveFormatItems(), 0);
  lblListFile->setBuddy(edtListFile);
  lblFolder->setBuddy(edtFolder);
  lblSize->setBuddy(cbSize);
  lblLevel->setBuddy(cbxErrCorrLevel);
  lblFormat->setBuddy(cbSaveFormat);

  pbProgress = new QProgressBar(this);
  pbProgress->setObjectName(QStringLiteral("pbProgress"));
  pbProgress->setAccessibleName(QStringLiteral("Progress"));
  // A 0..1 range at 0 with no text shows an empty bar until btnStartClick sets the real range.
  pbProgress->setRange(0, 1);
  pbProgress->setValue(0);
  pbProgress->setFormat(QString());
  lblSummary = NewLabel(this, "lblSummary",
                        QStringLiteral("One chart is made of each line of a plain list, or of each row of a CSV list, "
                                       "whose first column names its file and whose second is its data."));
  lblSummary->setWordWrap(true);
  // The summary can be selected, so a path or an error in it can be copied.
  lblSummary->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lstFailures = new QListWidget(this);
  lstFailures->setObjectName(QStringLiteral("lstFailures"));
  lstFailures->setAccessibleName(QStringLiteral("Failures"));
  lstFailures->setAccessibleDescription(
      QStringLiteral("The rows whose chart failed, and the charts written with a read-back warning, by line"));
  // A line says the service's sentence whole: it wraps rather than running out of sight.
  lstFailures->setWordWrap(true);
  // Adjust lays the items out again when the list is resized, so wrapped lines get their new
  // heights.
  lstFailures->setResizeMode(QListView::Adjust);
  lstFailures->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  btnStart = NewButton(this, "btnStart", QStringLiteral("Start"));
  btnStart->setDefault(true);
  btnCancel = NewButton(this, "btnCancel", QStringLiteral("Cancel"));
  btnClose = NewButton(this, "btnClose", QStringLiteral("Close"));

  auto* fields = new QGridLayout;
  fields->addWidget(lblListFile, 0, 0);
  fields->addWidget(edtListFile, 0, 1, 1, 3);
  fields->addWidget(btnBrowseList, 0, 4);
  fields->addWidget(lblFolder, 1, 0);
  fields->addWidget(edtFolder, 1, 1, 1, 3);
  fields->addWidget(btnBrowseFolder, 1, 4);
  fields->addWidget(lblSize, 2, 0);
  fields->addWidget(cbSize, 2, 1);
  fields->addWidget(lblLevel, 3, 0);
  fields->addWidget(cbxErrCorrLevel, 3, 1, 1, 3);
  fields->addWidget(lblFormat, 4, 0);
  fields->addWidget(cbSaveFormat, 4, 1, 1, 3);
  // Column 3 takes the spare width; the fields and two of the boxes span it, while cbSize sits in
  // column 1 alone and keeps its own width.
  fields->setColumnStretch(3, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnStart);
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnClose);

  auto* outer = new QVBoxLayout(this);
  outer->addLayout(fields);
  outer->addWidget(pbProgress);
  outer->addWidget(lblSummary);
  outer->addWidget(lstFailures, 1);
  outer->addLayout(buttons);

  // Tab runs down the fields and boxes, then across the buttons, and ends on the failure list.
  setTabOrder(edtListFile, btnBrowseList);
  setTabOrder(btnBrowseList, edtFolder);
  setTabOrder(edtFolder, btnBrowseFolder);
  setTabOrder(btnBrowseFolder, cbSize);
  setTabOrder(cbSize, cbxErrCorrLevel);
  setTabOrder(cbxErrCorrLevel, cbSaveFormat);
  setTabOrder(cbSaveFormat, btnStart);
  setTabOrder(btnStart, btnCancel);
  setTabOrder(btnCancel, btnClose);
  setTabOrder(btnClose, lstFailures);
  // The window opens idle: fields enabled, Close shown, Cancel hidden.
  ShowRunning(false);
  // At least 560 by 380, or larger if the layout needs more.
  resize(sizeHint().expandedTo(QSize(560, 380)));
}

// Does nothing during a run, when the boxes are disabled and still show the settings the run took.
void BatchWindow::TakeChartSettings(int sizeRow, int levelRow, int formatRow) {
  if (Running()) return;
  cbSize->setCurrentIndex(sizeRow);
  cbxErrCorrLevel->setCurrentIndex(levelRow);
  cbSaveFormat->setCurrentIndex(formatRow);
}

bool BatchWindow::Running() const { return runner_->Running(); }

// Idle means inputs and Start enabled, Close shown and Cancel hidden; running means the reverse.
// btnCancelClick may also disable Cancel until the run ends.
void BatchWindow::ShowRunning(bool running) {
  for (QWidget* control : std::initializer_list<QWidget*>{edtListFile, btnBrowseList, edtFolder, btnBrowseFolder,
                                                          cbSize, cbxErrCorrLevel, cbSaveFormat, btnStart}) {
    control->setEnabled(!running);
  }
  btnCancel->setEnabled(running);
  btnCancel->setVisible(running);
  btnClose->setVisible(!running);
}

void BatchWindow::btnBrowseListClick() {
  // Starts in the folder of the list already typed in the field.
  QFileDialog dialog(this, QStringLiteral("Choose the List"), QFileInfo(edtListFile->text()).absolutePath());
  dialog.setObjectName(QStringLiteral("ListFileDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({QStringLiteral("Lists (*.txt *.csv)"), QStringLiteral("CSV files (*.csv)"),
                         QStringLiteral("All files (*)")});
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString list = dialog.selectedFiles().first();
  edtListFile->setText(QDir::toNativeSeparators(list));
  // A folder of the list's own name beside it, unless one is chosen already: charts of two lists never mix.
  if (edtFolder->text().trimmed().isEmpty()) {
    const QFileInfo info(list);
    // For a list /data/orders.csv the folder becomes /data/orders-charts, since completeBaseName
    // drops only the last suffix.
    edtFolder->setText(QDir::toNativeSeparators(info.dir().filePath(info.completeBaseName() + QStringLiteral("-charts"))));
  }
}

void BatchWindow::btnBrowseFolderClick() {
  const QString folder = QFileDialog::getExistingDirectory(
      this, QStringLiteral("Choose the Folder for the Charts"), edtFolder->text(),
      QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // An empty result means the dialog was cancelled, and the field keeps its text.
  if (!folder.isEmpty()) edtFolder->setText(QDir::toNativeSeparators(folder));
}

// Checks in order the two fields, the list file, its contents, the folder and the files already
// there. Returns the plan to run, or nullopt once the user has been told why and focus is on the
// field to change. The folder is made here when missing, so it may exist even when a later check
// refuses.
std::optional<batch::BatchPlan> BatchWindow::Plan(const QString& folder) {
  const QString listPath = edtListFile->text().trimmed();
  const auto refuse = [](const QString& why, QWidget* field) {
    ShowMessage(why);
    if (field != nullptr) field->setFocus();
    return std::nullopt;
  };
  if (listPath.isEmpty()) return refuse(QStringLiteral("Choose the list file first."), edtListFile);
  if (folder.isEmpty()) return refuse(QStringLiteral("Choose the folder for the charts first."), edtFolder);
  const QFileInfo listInfo(listPath);
  const QString cannotRead = QStringLiteral("Cannot read the list %1: ").arg(listPath);
  if (!listInfo.exists()) return refuse(cannotRead + QStringLiteral("there is no such file."), edtListFile);
  if (!listInfo.isFile()) return refuse(cannotRead + QStringLiteral("it is not a file."), edtListFile);
  QFile file(listPath);
  if (!file.open(QIODevice::ReadOnly)) return refuse(cannotRead + file.errorString() + u'.', edtListFile);
  // One byte past the most a list may hold, so that the reader can say it is larger.
  const QByteArray bytes = file.read(static_cast<qint64>(batch::kMaxListBytes) + 1);
  // A failure during the read is caught here as well as at open, since QFile::read hands back
  // whatever bytes it got.
  if (file.error() != QFileDevice::NoError) return refuse(cannotRead + file.errorString() + u'.', edtListFile);
  batch::BatchPlan plan;
  try {
    // Errors from the reader, among them a list longer than kMaxListBytes as the extra byte shows,
    // come as ListError and are shown under the list's path.
    plan.rows = batch::ReadChartList(QFile::encodeName(listPath).toStdString(),
                                     {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                      static_cast<std::size_t>(bytes.size())})
                    .rows;
  } catch (const batch::ListError& error) {
    return refuse(QStringLiteral("Cannot read the list %1:\n%2").arg(listPath, QString::fromUtf8(error.what())),
                  edtListFile);
  }
  if (plan.rows.empty()) {
    return refuse(QStringLiteral("The list %1 holds no chart's data: every line of it is blank.").arg(listPath),
                  edtListFile);
  }

  const QFileInfo folderInfo(folder);
  if (folderInfo.exists() && !folderInfo.isDir()) {
    return refuse(QStringLiteral("%1 is a file, not a folder: choose a folder for the charts.").arg(folder), edtFolder);
  }
  // mkpath makes any missing parent folders too; the folder is made now, before the checks below,
  // which may still refuse.
  if (!folderInfo.exists() && !QDir().mkpath(folder)) {
    return refuse(QStringLiteral("Cannot make the folder %1.").arg(folder), edtFolder);
  }
  const SaveFormatRow* format = SaveFormatRowAt(cbSaveFormat->currentIndex());
  // File names take the chosen format's suffix, or png when the format row is out of range.
  plan.fileNames = batch::ChartFileNames(plan.rows, format != nullptr ? format->suffix : "png");
  // The list itself is never written over: not by the record, nor by a chart that happens to bear its name.
  const QString list = listInfo.canonicalFilePath();
  const QDir into(folder);
  // The list exists, so its canonical path is not empty; a record file that does not exist yet has
  // an empty one. So this matches only when the record in the folder is the list itself, through a
  // link or a relative path too.
  if (QFileInfo(into.filePath(QString::fromLatin1(batch::kManifestName))).canonicalFilePath() == list) {
    return refuse(QStringLiteral("The list is the record the run writes, %1 in that folder: choose another folder, "
                                 "or rename the list.")
                      .arg(QString::fromLatin1(batch::kManifestName)),
                  edtFolder);
  }
  // existing holds the indices of the plan's file names found in the folder; only those files can
  // be the list, so only they are compared with it.
  const std::vector<std::size_t> existing = batch::ExistingFiles(PathOf(folder), plan.fileNames);
  for (const std::size_t i : existing) {
    if (QFileInfo(into.filePath(QString::fromStdString(plan.fileNames[i]))).canonicalFilePath() == list) {
      return refuse(QStringLiteral("A chart of this list would be written over the list itself, %1: choose another "
                                   "folder.")
                        .arg(QString::fromStdString(plan.fileNames[i])),
                    edtFolder);
    }
  }
  if (!existing.empty()) {
    // Cancel ends with nullopt. Skip gives keep one flag a row, true for each row whose file is
    // there. Replace leaves keep empty.
    switch (AskAboutExistingFiles(ExistingFilesText(existing, plan.fileNames, folder), this)) {
      case ExistingFiles::Cancel:
        return std::nullopt;
      case ExistingFiles::Skip:
        plan.keep.assign(plan.rows.size(), false);
        for (const std::size_t i : existing) plan.keep[i] = true;
        break;
      case ExistingFiles::Replace:
        break;
    }
  }
  return plan;
}

// Settings are read from the boxes now and copied into the run, with fallbacks of 300, level L and
// PNG for a row out of range.
void BatchWindow::btnStartClick() {
  if (Running()) return;
  const QString folder = edtFolder->text().trimmed();
  std::optional<batch::BatchPlan> plan = Plan(folder);
  if (!plan) return;
  batch::BatchSettings settings;
  settings.serviceAddress = service_.address;
  settings.limits = service_.limits;
  settings.folder = PathOf(folder);
  settings.size = static_cast<std::uint16_t>(ChartSizeAt(cbSize->currentIndex()).value_or(300));
  settings.level = LevelAt(cbxErrCorrLevel->currentIndex()).value_or(base::ErrorCorrectionLevel::L);
  settings.saveFormat = SaveFormatAt(cbSaveFormat->currentIndex()).value_or(base::SaveFormat::Png);
  settings.fetched = FetchedFormatAt(cbSaveFormat->currentIndex());
  settings.windowColour = WindowColour(*this);
  // The total is taken before the plan is moved into the runner.
  const int total = static_cast<int>(plan->rows.size());
  if (!runner_->Start(std::move(*plan), std::move(settings))) {
    ShowMessage(QStringLiteral("Cannot start the run: no thread can be had for it."));
    return;
  }
  // Counters, list and bar are reset only after the runner has started, so a refused start leaves
  // the last run's results on show.
  done_ = 0;
  clock_.start();
  lstFailures->clear();
  pbProgress->setRange(0, total);
  pbProgress->setValue(0);
  pbProgress->setFormat(ProgressText(0, total));
  lblSummary->setText(QStringLiteral("Making %1 into %2.").arg(Charts(static_cast<std::size_t>(total)),
                                                             QDir::toNativeSeparators(folder)));
  ShowRunning(true);
  progressTimer_.start();
  // Start is disabled now and Close hidden, so focus goes to Cancel.
  btnCancel->setFocus();
}

// The runner still finishes the charts in flight, so RunFinished comes later; Cancel stays
// disabled until ShowRunning(false).
void BatchWindow::btnCancelClick() {
  if (!Running()) return;
  runner_->Cancel();
  btnCancel->setEnabled(false);
  lblSummary->setText(QStringLiteral("Cancelling: the charts under way are being finished."));
}

// During a run the window stays open: it asks for a cancel and sets closeWhenDone_, and
// RunFinished closes the window once the run has ended.
void BatchWindow::reject() {
  if (Running()) {
    closeWhenDone_ = true;
    btnCancelClick();
    return;
  }
  QDialog::reject();
}

QString BatchWindow::ProgressText(int done, int total) const {
  QString text = QStringLiteral("%1 of %2").arg(done).arg(total);
  // An estimate only once a few charts have shown the pace.
  if (done > 0 && done < total && clock_.isValid() && clock_.elapsed() >= 500) {
    // Elapsed time scaled by the rows left: 20 of 100 done after 4000 ms gives 4000*80/20 = 16000
    // ms, shown as "20 of 100, about 16 s left".
    text += QStringLiteral(", ") + TimeLeft(clock_.elapsed() * (total - done) / done);
  }
  return text;
}

// Called by the timer; done_ counts every rowDone, whatever its outcome, against the maximum set
// when the run started.
void BatchWindow::ShowProgress() {
  pbProgress->setValue(done_);
  pbProgress->setFormat(ProgressText(done_, pbProgress->maximum()));
}

void BatchWindow::RowDone(int row, const batch::RowOutcome& outcome) {
  // Counted before the range check, so every row reported moves the bar.
  ++done_;
  const batch::BatchPlan& plan = runner_->Plan();
  if (row < 0 || static_cast<std::size_t>(row) >= plan.rows.size()) return;
  const auto line = plan.rows[static_cast<std::size_t>(row)].line;
  QString item;
  // Only failures, and written charts whose read-back is not AsTyped, make an entry; any other
  // outcome is counted and returns here.
  if (outcome.result == batch::RowResult::Failed) {
    item = QStringLiteral("Line %1: %2").arg(line).arg(QString::fromStdString(outcome.text));
  } else if (outcome.result == batch::RowResult::Written && outcome.readBack != imaging::ReadBack::AsTyped) {
    item = QStringLiteral("Line %1, %2: %3")
               .arg(line)
               .arg(QString::fromStdString(plan.fileNames[static_cast<std::size_t>(row)]),
                    QString::fromStdString(outcome.text));
  } else {
    return;
  }
  // Rows end in the order their answers come; the list keeps the order of the lines.
  int at = lstFailures->count();
  while (at > 0 && lstFailures->item(at - 1)->data(Qt::UserRole).toInt() > row) --at;
  auto* entry = new QListWidgetItem(item);
  // The row is stored on the item so that later insertions can compare against it.
  entry->setData(Qt::UserRole, row);
  lstFailures->insertItem(at, entry);
}

// Builds the summary from Result(), for example "Cancelled. 3 charts written, 1 failed, 6 not
// made." A service failure is named ahead of a cancel when both are set.
void BatchWindow::RunFinished() {
  const batch::BatchResult& result = runner_->Result();
  const std::size_t written = result.Count(batch::RowResult::Written);
  const std::size_t skipped = result.Count(batch::RowResult::Skipped);
  const std::size_t notMade = result.Count(batch::RowResult::NotMade);
  const auto warned = static_cast<std::size_t>(std::count_if(
      result.outcomes.begin(), result.outcomes.end(), [](const batch::RowOutcome& outcome) {
        return outcome.result == batch::RowResult::Written && outcome.readBack != imaging::ReadBack::AsTyped;
      }));
  QString summary;
  if (result.serviceFailure) {
    summary = QStringLiteral("The chart service stopped answering. ");
  } else if (result.cancelled) {
    summary = QStringLiteral("Cancelled. ");
  }
  summary += QStringLiteral("%1 written, %2 failed").arg(Charts(written)).arg(result.Count(batch::RowResult::Failed));
  if (skipped > 0) summary += QStringLiteral(", %1 skipped as their files were there already").arg(skipped);
  if (notMade > 0) summary += QStringLiteral(", %1 not made").arg(notMade);
  summary += u'.';
  if (warned > 0) {
    summary += warned == 1 ? QStringLiteral(" 1 of the charts written has a read-back warning: see below.")
                           : QStringLiteral(" %1 of the charts written have a read-back warning: see below.").arg(warned);
  }
  // The record's path comes from the folder the run used, as kept in the runner's settings, not
  // from the field.
  const QString record =
      QDir::toNativeSeparators(QDir(QFile::decodeName(runner_->Settings().folder.c_str()))
                                   .filePath(QString::fromLatin1(batch::kManifestName)));
  if (result.manifestError.empty()) {
    summary += QStringLiteral(" The record of the run is %1.").arg(record);
  } else {
    summary += QStringLiteral(" The record of the run could not be written: %1.")
                   .arg(QString::fromStdString(result.manifestError));
  }
  lblSummary->setText(summary);
  // The timer stops before the bar is set one last time, now without a time estimate.
  progressTimer_.stop();
  pbProgress->setValue(done_);
  pbProgress->setFormat(QStringLiteral("%1 of %2").arg(done_).arg(pbProgress->maximum()));
  ShowRunning(false);
  (lstFailures->count() > 0 ? static_cast<QWidget*>(lstFailures) : btnClose)->setFocus();
  // The service message comes after the summary and the controls have been updated.
  if (result.serviceFailure) {
    ShowMessage(UnreachableText(QString::fromStdString(service_.address), *result.serviceFailure, service_.local));
  }
  // A close asked for during the run is carried out now; the flag is cleared first, so the next
  // close of a reopened window behaves normally.
  if (closeWhenDone_) {
    closeWhenDone_ = false;
    QDialog::reject();
  }
}

}  // namespace ui
