// "Make Charts from a List" as a user drives it: opened from the main window with its settings, a list made
// into files in a folder against the real vantile-chartd (each file read back by Qt and ZXing), the one
// question about files already there, and a run cancelled, closed, or cut off by a service that stops
// answering, against a server of the test's own that holds its answers back until the test lets them go.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "tests/service/http/ChartdProcess.h"
#include "tests/support/LoopbackHttpServer.h"
#include "UiTestSupport.h"
#include "ui/BatchRunner.h"
#include "ui/BatchWindow.h"
#include "ui/DataEditor.h"
#include "ui/ImageView.h"
#include "ui/Unit1.h"

namespace {

constexpr int kRunTime = 60'000;  // at the most for a run to end, on a loaded machine

// A chart service of the test's own (libqrencode's charts) that answers every request until told to answer
// only `more` more, and then holds every other one back until Release, or, breaking, cuts every answer after
// those off after its header, as a service that goes away does.
class HeldService {
 public:
  // Under mutex_, left_ decides each answer. A positive value counts down and answers, and -1
  // always answers. At 0, a breaking service cuts the reply and any other waits for Release. With
  // AnswerOnly(10), ten requests are answered and the eleventh waits. The lock is let go before
  // the chart is made.
  explicit HeldService(bool breaking)
      : breaking_(breaking), server_([this](const testsupport::HttpRequest& request) {
          {
            std::unique_lock lock(mutex_);
            if (left_ == 0) {
              if (breaking_) {
                testsupport::HttpReply cut = uitest::QrChartReply(request);
                // A closeAfter of 0 cuts the reply after its header, as a service that goes away
                // does.
                cut.closeAfter = 0;
                return cut;
              }
              // The predicate keeps the wait going through spurious wakeups, and it returns at
              // once when Release came first.
              released_.wait(lock, [this] { return release_; });
            } else if (left_ > 0) {
              --left_;
            }
          }
          return uitest::QrChartReply(request);
        }) {}
  // Releasing here frees any handler still waiting, so the server's shutdown is not held up by it.
  ~HeldService() { Release(); }

  // Counts from now on; earlier answers do not count against `more`.
  void AnswerOnly(int more) {
    const std::lock_guard lock(mutex_);
    left_ = more;
  }
  // The flag is set under the lock and the notify comes after, so a handler that checks the
  // predicate cannot miss it.
  void Release() {
    {
      const std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  std::string Url() const { return server_.Url("/chart"); }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  int left_ = -1;  // answers to give before holding back; -1: every one
  bool release_ = false;
  const bool breaking_;
  testsupport::LoopbackHttpServer server_;  // last: it goes first, while what its handler uses is still there
};

// A list of `count` plain rows, "row 1" and on.
QByteArray PlainList(int count) {
  QByteArray list;
  // Every row ends in a newline, the last one too: PlainList(2) is "row 1\nrow 2\n".
  for (int i = 1; i <= count; ++i) list += "row " + QByteArray::number(i) + "\n";
  return list;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // QVERIFY here returns from this helper only, not from the test, but the failure is still
  // recorded.
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  // An unreadable file reads as empty, which then differs from any expected content.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// What ZXing reads in the chart file, as Qt reads the file.
QString ReadChart(const QString& path) {
  const QImage image(path);
  if (image.isNull()) return QStringLiteral("(Qt reads no image in %1)").arg(path);
  // Either failure becomes a text that names the file, so a comparison with the expected data
  // shows what went wrong.
  return uitest::DecodeQr(image).value_or(QStringLiteral("(no QR Code in %1)").arg(path));
}

}  // namespace

// initTestCase starts the real chart service once for every test. init gives each test function a
// new top folder, and cleanup drops the window first and then the folder.
class BatchWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void opensWithTheMainWindowsSettings();
  void bothMenusOfferIt();
  void aListBecomesNamedFiles_data();
  void aListBecomesNamedFiles();
  void filesThereAlreadyAreAskedAboutOnce_data();
  void filesThereAlreadyAreAskedAboutOnce();
  void badListsAreRefusedBeforeAnythingIsWritten_data();
  void badListsAreRefusedBeforeAnythingIsWritten();
  void stoppingMidwayFinishesTheChartsInFlight_data();
  void stoppingMidwayFinishesTheChartsInFlight();
  void aServiceThatStopsAnsweringEndsTheRunWithTheWindowsMessage();

 private:
  // The batch window of a main window asking `service`, opened with Ctrl+Shift+L.
  ui::BatchWindow* Open(const std::string& service);
  void Fill(ui::BatchWindow* batch, const QString& list, const QString& folder);
  // The same, filled with a plain list of `rows` rows ("row 1" and on) and the test's folder.
  ui::BatchWindow* OpenOnAPlainList(const std::string& service, int rows);
  // False when the run is still going after kRunTime ms; events are processed while it waits.
  static bool WaitForTheEnd(ui::BatchWindow* batch) {
    return QTest::qWaitFor([batch] { return !batch->Running(); }, kRunTime);
  }

  std::unique_ptr<servicetest::ChartdProcess> chartd_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<QTemporaryDir> top_;  // the list and the run's folder
  // top_/charts. Only the tests that need it beforehand make it, and in the others the run makes
  // it.
  QString folder_;
};

void BatchWindowTest::initTestCase() {
  chartd_ = std::make_unique<servicetest::ChartdProcess>();
  QVERIFY2(chartd_->Started(), chartd_->StandardError().c_str());
}

void BatchWindowTest::init() {
  top_ = std::make_unique<QTemporaryDir>();
  QVERIFY(top_->isValid());
  folder_ = top_->filePath(QStringLiteral("charts"));
}

void BatchWindowTest::cleanup() {
  form_.reset();
  top_.reset();
}

ui::BatchWindow* BatchWindowTest::Open(const std::string& service) {
  form_ = std::make_unique<TForm1>(service);
  form_->show();
  // It only warns, because every caller checks the returned window instead.
  if (!QTest::qWaitForWindowExposed(form_.get())) qWarning("the window was not exposed");
  QTest::keyClick(form_.get(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  return form_->MakeChartsWindow();
}

void BatchWindowTest::Fill(ui::BatchWindow* batch, const QString& list, const QString& folder) {
  batch->edtListFile->setText(list);
  batch->edtFolder->setText(folder);
}

void BatchWindowTest::opensWithTheMainWindowsSettings() {
  form_ = std::make_unique<TForm1>(chartd_->Url("/chart"));
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  // Rows other than the defaults, so the batch window shows that it copied them.
  uitest::PickRow(form_->cbSize, 2);
  uitest::PickRow(form_->cbxErrCorrLevel, 3);
  uitest::PickRow(form_->cbSaveFormat, 1);
  // There is no batch window before the shortcut is used.
  QVERIFY(form_->MakeChartsWindow() == nullptr);
  form_->MemoData->setFocus();
  // The shortcut works from inside the editor too.
  QTest::keyClick(form_->MemoData, Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ui::BatchWindow* batch = form_->MakeChartsWindow();
  QVERIFY(batch != nullptr);
  QVERIFY(batch->isVisible());
  QCOMPARE(batch->windowTitle(), QStringLiteral("Make Charts from a List"));
  QCOMPARE(batch->cbSize->currentIndex(), 2);
  QCOMPARE(batch->cbxErrCorrLevel->currentIndex(), 3);
  QCOMPARE(batch->cbSaveFormat->currentIndex(), 1);
  // Before a run, Start and Close show and Cancel does not.
  QVERIFY(batch->btnStart->isVisible() && batch->btnClose->isVisible() && !batch->btnCancel->isVisible());
  // Enter on a focused button presses that button, Close among them; nothing is started by it.
  uitest::SeenBox unexpected;  // a Start with empty fields would say "Choose the list file first."
  // The driver closes any message box that appears and records it in `unexpected`, which must stay
  // empty.
  uitest::ModalDriver driver({uitest::CloseMessageBox(unexpected)});
  batch->btnClose->setFocus();
  QTest::keyClick(batch->btnClose, Qt::Key_Return);
  QVERIFY(!batch->isVisible());
  QCOMPARE(unexpected.text, QString());
  // Triggering the action again shows the same hidden window.
  form_->actMakeCharts->trigger();
  QVERIFY(batch->isVisible());

  // Open, it keeps what was chosen in it; closed and opened again, it takes the main window's settings anew.
  batch->cbSize->setCurrentIndex(6);
  form_->actMakeCharts->trigger();
  // Triggered while open, it keeps the user's row 6.
  QCOMPARE(batch->cbSize->currentIndex(), 6);
  batch->btnClose->click();
  QVERIFY(!batch->isVisible());
  form_->actMakeCharts->trigger();
  QCOMPARE(form_->MakeChartsWindow(), batch);
  // Reopened after Close, it is the same object, back at the main window's row 2.
  QCOMPARE(batch->cbSize->currentIndex(), 2);
}

void BatchWindowTest::bothMenusOfferIt() {
  form_ = std::make_unique<TForm1>(chartd_->Url("/chart"));
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  // The chart's own menu carries the action.
  QVERIFY(form_->Image1->Menu()->actions().contains(form_->actMakeCharts));
  // The editor's menu is Qt's own, made at each opening, with the item below its own.
  QStringList items;
  // Runs inside the editor menu's loop: it records the items and closes the menu.
  QTimer::singleShot(200, this, [&items] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (const QAction* action : menu->actions()) items << action->text();
      menu->close();
    }
  });
  const QPoint at = form_->MemoData->rect().center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, form_->MemoData->mapToGlobal(at));
  QApplication::sendEvent(form_->MemoData->viewport(), &event);
  QTest::qWait(300);
  QVERIFY2(items.size() > 2, qPrintable(items.join(u'|')));
  QCOMPARE(items.last(), QStringLiteral("Make Charts from a List..."));
  QVERIFY(items[items.size() - 2].isEmpty());  // the separator
}

void BatchWindowTest::aListBecomesNamedFiles_data() {
  QTest::addColumn<int>("formatRow");
  QTest::addColumn<QString>("suffix");
  QTest::newRow("PNG") << 0 << "png";
  QTest::newRow("JPG, read by Qt") << 2 << "jpg";
}

void BatchWindowTest::aListBecomesNamedFiles() {
  QFETCH(int, formatRow);
  QFETCH(QString, suffix);
  // 50 rows: a refused one, one too long, names that try to leave the folder, and the rest plain.
  QByteArray csv = "name,data\r\n";
  QStringList data;
  QStringList files;
  // Appends one CSV row, with the data quoted and each inner quote doubled, and records the data
  // and the file name the run should write for it.
  const auto add = [&](const QString& name, const QString& chartData, const QString& file) {
    QString quoted = chartData;
    csv += (name + u',' + u'"' + quoted.replace(u'"', QStringLiteral("\"\"")) + u'"' + QStringLiteral("\r\n")).toUtf8();
    data << chartData;
    files << file;
  };
  // Names with a slash are expected to land inside the folder, as _x and _etc_x.
  add(QStringLiteral("../x"), QStringLiteral("climbs up"), "_x." + suffix);
  add(QStringLiteral("/etc/x"), QStringLiteral("absolute"), "_etc_x." + suffix);
  add(QStringLiteral("twice"), QStringLiteral("first \"of\" two"), "twice." + suffix);
  // A repeated name is expected to get -2 before its suffix.
  add(QStringLiteral("twice"), QString::fromUtf8("zweite, Gr\xC3\xBC\xC3\x9F" "e"), "twice-2." + suffix);
  add(QStringLiteral("refused"), QString::fromUtf8("\xE6\x9D\xB1").repeated(1000), "refused." + suffix);
  add(QStringLiteral("too long"), QString(2001, u'z'), "too long." + suffix);
  // Rows 6 to 49 fill the list up to 50.
  for (int i = 6; i < 50; ++i) {
    add(QStringLiteral("box %1").arg(i), QStringLiteral("https://halvane.example/box/%1").arg(i),
        QStringLiteral("box %1.").arg(i) + suffix);
  }
  const QString list = top_->filePath(QStringLiteral("labels.csv"));
  WriteFile(list, csv);

  ui::BatchWindow* batch = Open(chartd_->Url("/chart"));
  QVERIFY(batch != nullptr);
  Fill(batch, list, folder_);
  batch->cbSaveFormat->setCurrentIndex(formatRow);
  uitest::SeenBox unexpected;
  uitest::ModalDriver noQuestion({uitest::CloseMessageBox(unexpected)});
  QTest::mouseClick(batch->btnStart, Qt::LeftButton);
  QVERIFY(batch->Running());
  // While a run goes on, Cancel takes Close's place and Start is disabled.
  QVERIFY(batch->btnCancel->isVisible() && !batch->btnClose->isVisible() && !batch->btnStart->isEnabled());
  QVERIFY(WaitForTheEnd(batch));
  QCOMPARE(unexpected.text, QString());  // nothing was asked, nothing went wrong

  const QString record = QDir(folder_).filePath(QStringLiteral("charts.csv"));
  // 48 is the 50 rows less the two that failed.
  QCOMPARE(batch->lblSummary->text(),
           QStringLiteral("48 charts written, 2 failed. The record of the run is %1.").arg(record));
  QCOMPARE(batch->pbProgress->value(), 50);
  QCOMPARE(batch->pbProgress->format(), QStringLiteral("50 of 50"));
  QCOMPARE(Items(batch->lstFailures),
           (QStringList{
               "Line 6: Not made: the chart service refused it: chl: 3000 bytes do not fit a QR Code at level L "
               "(at most 2953 bytes; 2952 after the character set designator)",
               "Line 7: Not made: its data is 2001 characters long, and a chart holds at most 2000."}));
  QVERIFY(batch->btnClose->isVisible() && !batch->btnCancel->isVisible() && batch->btnStart->isEnabled());
  QStringList expected{QStringLiteral("charts.csv")};
  for (int i = 0; i < files.size(); ++i) {
    // Indices 4 and 5 are the refused row and the one too long, which have no file.
    if (i == 4 || i == 5) continue;
    expected << files[i];
    QCOMPARE(ReadChart(QDir(folder_).filePath(files[i])), data[i]);
  }
  expected.sort();
  // The folder holds the charts and the record and nothing else, hidden and system entries
  // included.
  QCOMPARE(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
           expected);
  // Nothing was written next to the folder, so ../x did not get out of it.
  QCOMPARE(QDir(top_->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
           (QStringList{"charts", "labels.csv"}));
  // The list itself is left unchanged.
  QCOMPARE(ReadFile(list), csv);
  // The absolute name wrote nothing under /etc.
  QVERIFY(!QFile::exists(QStringLiteral("/etc/x.") + suffix));
}

void BatchWindowTest::filesThereAlreadyAreAskedAboutOnce_data() {
  QTest::addColumn<QString>("answer");
  QTest::addColumn<QString>("summary");  // its start
  QTest::newRow("Replace") << "Replace" << "5 charts written, 0 failed.";
  QTest::newRow("Skip") << "Skip" << "3 charts written, 0 failed, 2 skipped as their files were there already.";
  QTest::newRow("Cancel") << "Cancel" << "One chart is made";
}

void BatchWindowTest::filesThereAlreadyAreAskedAboutOnce() {
  QFETCH(QString, answer);
  QFETCH(QString, summary);
  const QString list = top_->filePath(QStringLiteral("list.txt"));
  WriteFile(list, PlainList(5));
  QVERIFY(QDir().mkpath(folder_));
  const QDir folder(folder_);
  WriteFile(folder.filePath(QStringLiteral("qr-0002.png")), "the user's own");
  WriteFile(folder.filePath(QStringLiteral("qr-0004.png")), "the user's own too");

  ui::BatchWindow* batch = Open(chartd_->Url("/chart"));
  QVERIFY(batch != nullptr);
  Fill(batch, list, folder_);
  uitest::SeenBox question;
  QStringList buttons;
  QString defaultButton;
  uitest::SeenBox second;
  // The first handler takes the question. It records its title, text, format, buttons and default
  // button, and queues a click on the chosen button so the click lands once the box's own loop
  // runs. Returning true marks the box as handled, and any later box goes to the second handler.
  uitest::ModalDriver driver({[&](QWidget* modal) {
                                auto* box = qobject_cast<QMessageBox*>(modal);
                                if (box == nullptr) return false;
                                question.title = box->windowTitle();
                                question.text = box->text();
                                question.format = box->textFormat();
                                for (QAbstractButton* button : box->buttons()) buttons << button->text();
                                defaultButton = box->defaultButton()->text();
                                for (QAbstractButton* button : box->buttons()) {
                                  if (button->text() == answer) {
                                    QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
                                  }
                                }
                                return true;
                              },
                              uitest::CloseMessageBox(second)});
  QTest::mouseClick(batch->btnStart, Qt::LeftButton);
  QVERIFY(WaitForTheEnd(batch));
  QTRY_VERIFY(!question.text.isEmpty());
  // The title comes from the test program's file name, made as ApplicationTitleTest describes.
  QCOMPARE(question.title, QStringLiteral("Test_ui_batch_window"));
  QCOMPARE(question.format, Qt::PlainText);
  QCOMPARE(question.text, QStringLiteral("2 of the 5 files of this list are in %1 already: qr-0002.png, qr-0004.png.\n\n"
                                         "Replace them with the new charts, skip those rows, or cancel?")
                              .arg(folder_));
  buttons.sort();
  QCOMPARE(buttons, (QStringList{"Cancel", "Replace", "Skip"}));
  // Cancel is the default, so pressing Enter on the question writes nothing.
  QCOMPARE(defaultButton, QStringLiteral("Cancel"));
  QCOMPARE(second.text, QString());  // asked once, nothing else
  QVERIFY2(batch->lblSummary->text().startsWith(summary), qPrintable(batch->lblSummary->text()));
  // Replace overwrites the user's files with the charts of rows 2 and 4; Skip and Cancel keep
  // their bytes.
  if (answer == "Replace") {
    QCOMPARE(ReadChart(folder.filePath(QStringLiteral("qr-0002.png"))), QStringLiteral("row 2"));
    QCOMPARE(ReadChart(folder.filePath(QStringLiteral("qr-0004.png"))), QStringLiteral("row 4"));
  } else {
    QCOMPARE(ReadFile(folder.filePath(QStringLiteral("qr-0002.png"))), QByteArray("the user's own"));
    QCOMPARE(ReadFile(folder.filePath(QStringLiteral("qr-0004.png"))), QByteArray("the user's own too"));
  }
  if (answer == "Cancel") {
    // Nothing is written: no chart, no record.
    QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden, QDir::Name), (QStringList{"qr-0002.png", "qr-0004.png"}));
  } else {
    // Row 5, which had no file before, is written under both Replace and Skip, along with the
    // record.
    QCOMPARE(ReadChart(folder.filePath(QStringLiteral("qr-0005.png"))), QStringLiteral("row 5"));
    QVERIFY(QFile::exists(folder.filePath(QStringLiteral("charts.csv"))));
  }
}

void BatchWindowTest::badListsAreRefusedBeforeAnythingIsWritten_data() {
  QTest::addColumn<QString>("name");  // of the list file; empty: none is given
  QTest::addColumn<QByteArray>("bytes");
  QTest::addColumn<QString>("message");  // %1 the list's path, %2 the folder's
  QTest::newRow("no list given") << "" << QByteArray() << "Choose the list file first.";
  QTest::newRow("no such file") << "missing.txt" << QByteArray() << "Cannot read the list %1: there is no such file.";
  QTest::newRow("not UTF-8") << "list.txt" << QByteArray("one\nCaf\xE9\n")
                             << "Cannot read the list %1:\nLine 2 is not UTF-8 text (byte 0xE9, character 4): save "
                                "the list as UTF-8.";
  QTest::newRow("an unterminated quote") << "list.csv" << QByteArray("a,1\nb,\"two\n")
                                         << "Cannot read the list %1:\nLine 2: a quoted field starts there and is "
                                            "never closed (a \" is missing).";
  QTest::newRow("one column") << "list.csv" << QByteArray("a,1\nb\n")
                              << "Cannot read the list %1:\nLine 2 has one column: each line of a CSV list gives "
                                 "the file's name, a comma, then the chart's data.";
  QTest::newRow("blank lines only") << "list.txt" << QByteArray("\n \n")
                                    << "The list %1 holds no chart's data: every line of it is blank.";
  // The list named charts.csv inside the run's folder is the very file the run would write as its
  // record.
  QTest::newRow("the list is the record") << "charts/charts.csv" << QByteArray("a,1\n")
                                          << "The list is the record the run writes, charts.csv in that folder: "
                                             "choose another folder, or rename the list.";
}

void BatchWindowTest::badListsAreRefusedBeforeAnythingIsWritten() {
  QFETCH(QString, name);
  QFETCH(QByteArray, bytes);
  QFETCH(QString, message);
  QVERIFY(QDir().mkpath(folder_));
  const QString list = name.isEmpty() ? QString() : top_->filePath(name);
  // Without bytes no file is written, so "missing.txt" names a file that is not there.
  if (!bytes.isEmpty()) WriteFile(list, bytes);
  // A snapshot of the folder, to show afterwards that the refusal wrote nothing there; for the
  // last row it holds the list itself.
  const QStringList before = QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  ui::BatchWindow* batch = Open(chartd_->Url("/chart"));
  QVERIFY(batch != nullptr);
  Fill(batch, list, folder_);
  uitest::SeenBox seen;
  uitest::ModalDriver driver({uitest::CloseMessageBox(seen)});
  QTest::mouseClick(batch->btnStart, Qt::LeftButton);
  // The refusal comes before any run starts; the driver has already closed its box.
  QVERIFY(!batch->Running());
  // The expected text gets the list's path for %1 and the folder for %2.
  QCOMPARE(seen.text, QString(message).replace(QStringLiteral("%1"), list).replace(QStringLiteral("%2"), folder_));
  QCOMPARE(seen.format, Qt::PlainText);
  QCOMPARE(QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

ui::BatchWindow* BatchWindowTest::OpenOnAPlainList(const std::string& service, int rows) {
  const QString list = top_->filePath(QStringLiteral("list.txt"));
  WriteFile(list, PlainList(rows));
  ui::BatchWindow* batch = Open(service);
  if (batch != nullptr) Fill(batch, list, folder_);
  return batch;
}

void BatchWindowTest::stoppingMidwayFinishesTheChartsInFlight_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("closes");
  QTest::newRow("Cancel") << "Cancel" << false;
  QTest::newRow("closing the window") << "close" << true;
  QTest::newRow("Escape") << "Escape" << true;
}

void BatchWindowTest::stoppingMidwayFinishesTheChartsInFlight() {
  QFETCH(QString, how);
  QFETCH(bool, closes);
  HeldService held(false);
  ui::BatchWindow* batch = OpenOnAPlainList(held.Url(), 100);
  QVERIFY(batch != nullptr);
  // Ten answers, then every request waits until Release.
  held.AnswerOnly(10);
  QTest::mouseClick(batch->btnStart, Qt::LeftButton);
  // Ten charts come; the next four are held, and the window answers meanwhile.
  QTRY_COMPARE_WITH_TIMEOUT(batch->pbProgress->value(), 10, kRunTime);
  QVERIFY(batch->btnCancel->isEnabled());
  if (how == "Cancel") {
    QTest::mouseClick(batch->btnCancel, Qt::LeftButton);
  } else if (how == "close") {
    // close() goes through the window's close event, which during a run cancels instead of hiding:
    // the window is still visible below.
    batch->close();
  } else {
    QTest::keyClick(batch, Qt::Key_Escape);
  }
  QVERIFY(batch->isVisible());
  // The run goes on until the held requests are answered, and Cancel stays disabled meanwhile.
  QVERIFY(batch->Running());
  QVERIFY(!batch->btnCancel->isEnabled());
  QCOMPARE(batch->lblSummary->text(), QStringLiteral("Cancelling: the charts under way are being finished."));
  // The four held answers go through: 10 + 4 = 14 charts written, and the other 86 are not made.
  held.Release();
  QVERIFY(WaitForTheEnd(batch));
  // Cancel keeps the window open; closing and Escape hide it once the run has ended.
  QCOMPARE(!batch->isVisible(), closes);
  QVERIFY2(batch->lblSummary->text().startsWith(QStringLiteral("Cancelled. 14 charts written, 0 failed, 86 not made.")),
           qPrintable(batch->lblSummary->text()));
  const QDir folder(folder_);
  for (int i = 1; i <= 14; ++i) {
    // Padded to four digits: row 7 is qr-0007.png.
    QCOMPARE(ReadChart(folder.filePath(QStringLiteral("qr-%1.png").arg(i, 4, 10, QChar(u'0')))),
             QStringLiteral("row %1").arg(i));
  }
  // 14 charts, plus charts.csv.
  QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden).size(), 15);  // and the record
  const QList<QByteArray> record = ReadFile(folder.filePath(QStringLiteral("charts.csv"))).split('\n');
  QCOMPARE(record.size(), 102);  // the header, 100 rows, and the empty rest after the last line's end
  // Index i is row i, since index 0 is the header; lines end in "\r\n", so the '\r' stays after
  // the split on '\n'.
  QCOMPARE(record[14], QByteArray("qr-0014.png,14,row 14,Scans as typed.\r"));
  // Row 15, the first one never answered, is recorded as not made.
  QCOMPARE(record[15], QByteArray("qr-0015.png,15,row 15,Not made: the run was cancelled.\r"));
}

void BatchWindowTest::aServiceThatStopsAnsweringEndsTheRunWithTheWindowsMessage() {
  HeldService breaking(true);
  ui::BatchWindow* batch = OpenOnAPlainList(breaking.Url(), 100);
  QVERIFY(batch != nullptr);
  // Twenty answers, then every reply is cut after its header.
  breaking.AnswerOnly(20);
  uitest::SeenBox seen;
  uitest::ModalDriver driver({uitest::CloseMessageBox(seen)});
  QTest::mouseClick(batch->btnStart, Qt::LeftButton);
  QVERIFY(WaitForTheEnd(batch));
  // The window shows the error in a box; the test waits until driver.Done() holds.
  QTRY_VERIFY(driver.Done());
  const QString start = QStringLiteral("Cannot reach the chart service at %1: ").arg(QString::fromStdString(breaking.Url()));
  QVERIFY2(seen.text.startsWith(start), qPrintable(seen.text));
  QCOMPARE(seen.format, Qt::PlainText);
  QVERIFY2(batch->lblSummary->text().startsWith(
               QStringLiteral("The chart service stopped answering. 20 charts written, 0 failed, 80 not made.")),
           qPrintable(batch->lblSummary->text()));
  // Four requests are in flight at once: the twenty answered are the first twenty to arrive, among the
  // first rows. Each of those is whole in its file, and the record says of every row what became of it.
  const QDir folder(folder_);
  const QList<QByteArray> record = ReadFile(folder.filePath(QStringLiteral("charts.csv"))).split('\n');
  QCOMPARE(record.size(), 102);
  int written = 0;
  for (int i = 1; i <= 100; ++i) {
    const QString name = QStringLiteral("qr-%1.png").arg(i, 4, 10, QChar(u'0'));
    // A record line starts with the file name, the row number and the data: "qr-0003.png,3,row
    // 3,".
    const QByteArray line = (name + QStringLiteral(",%1,row %1,").arg(i)).toUtf8();
    if (QFile::exists(folder.filePath(name))) {
      ++written;
      QCOMPARE(ReadChart(folder.filePath(name)), QStringLiteral("row %1").arg(i));
      QCOMPARE(record[i], line + "Scans as typed.\r");
    } else {
      // Only the start, up to the parenthesis, is compared.
      QVERIFY2(record[i].startsWith(line + "Not made: the chart service stopped answering ("), record[i].constData());
    }
  }
  // Exactly the twenty rows answered have files; with charts.csv that makes 21.
  QCOMPARE(written, 20);
  QCOMPARE(folder.entryList(QDir::Files | QDir::Hidden).size(), 21);
}

QTEST_MAIN(BatchWindowTest)
#include "BatchWindowTest.moc"
