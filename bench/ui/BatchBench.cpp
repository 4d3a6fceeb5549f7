// Many charts at once beside one at a time, against a running vantile-chartd: a plain list of typical
// charts (a web address with a number, so that every chart is new to the service's cache; 300 x 300, level
// L, PNG) made into files by the batch window, from Start to its summary, and by the run alone
// (batch::RunBatch); beside as many Generates of the main window one after another, each a request, its
// answer decoded and shown. Each figure is the median of the rounds, in charts a second.
//
//   bench_ui_batch --service=http://127.0.0.1:PORT/chart [--charts=1000] [--rounds=5] [--only=window|run|generate]
//
// --only runs one of the three, for a profiler.
// bench/ui/run-batch-bench starts the service and runs this.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/ChartBatch.h"
#include "batch/ChartFileNames.h"
#include "batch/ChartList.h"
#include "ui/BatchRunner.h"
#include "ui/BatchWindow.h"
#include "ui/DataEditor.h"
#include "ui/ImageView.h"
#include "ui/Unit1.h"

namespace {

int charts = 1000;
int rounds = 5;
std::string service;
std::string only;
int listNumber = 0;  // every list new, so that no round finds its charts in the service's cache

QByteArray TypicalList() {
  ++listNumber;
  QByteArray list;
  for (int i = 1; i <= charts; ++i) {
    list += "https://halvane.example/vantile/" + QByteArray::number(listNumber) + "/" + QByteArray::number(i) + "\n";
  }
  return list;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Report(const char* what, const std::vector<double>& rates) {
  std::printf("%-52s median %7.1f charts/s  (min %.1f, max %.1f; %d rounds of %d)\n", what, Median(rates),
              *std::min_element(rates.begin(), rates.end()), *std::max_element(rates.begin(), rates.end()),
              static_cast<int>(rates.size()), charts);
  std::fflush(stdout);
}

// The batch window of the main window, from a click on Start to its summary.
double ThroughTheWindow(TForm1& form) {
  QTemporaryDir top;
  const QString list = top.filePath(QStringLiteral("list.txt"));
  QFile file(list);
  if (!file.open(QIODevice::WriteOnly) || file.write(TypicalList()) < 0) std::exit(1);
  file.close();
  form.actMakeCharts->trigger();
  ui::BatchWindow* batch = form.MakeChartsWindow();
  batch->edtListFile->setText(list);
  batch->edtFolder->setText(top.filePath(QStringLiteral("charts")));
  // The window's own event loop, as it runs in the program, until the run's summary is up.
  QEventLoop loop;
  QObject::connect(&batch->Runner(), &ui::BatchRunner::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  QElapsedTimer clock;
  clock.start();
  batch->btnStart->click();
  if (batch->Running()) loop.exec();
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  if (batch->Runner().Result().Count(batch::RowResult::Written) != static_cast<std::size_t>(charts)) {
    std::fprintf(stderr, "the window wrote %zu of %d charts\n",
                 batch->Runner().Result().Count(batch::RowResult::Written), charts);
    std::exit(1);
  }
  return charts / seconds;
}

// The run alone, on this thread: the list read, the names made, the charts made and the record written.
double TheRunAlone() {
  QTemporaryDir top;
  const QByteArray list = TypicalList();
  batch::BatchSettings settings;
  settings.serviceAddress = service;
  settings.folder = QFile::encodeName(top.path()).toStdString();
  QElapsedTimer clock;
  clock.start();
  batch::BatchPlan plan;
  plan.rows = batch::ReadPlainList({reinterpret_cast<const std::uint8_t*>(list.constData()),
                                    static_cast<std::size_t>(list.size())})
                  .rows;
  plan.fileNames = batch::ChartFileNames(plan.rows, "png");
  const batch::BatchStop stop;
  const batch::BatchResult result = batch::RunBatch(plan, settings, stop);
  const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
  if (result.Count(batch::RowResult::Written) != static_cast<std::size_t>(charts)) std::exit(1);
  return charts / seconds;
}

// Generate after Generate, each with a new text, as a user pressing the button.
double OneAtATime(TForm1& form) {
  ++listNumber;
  QElapsedTimer clock;
  clock.start();
  for (int i = 1; i <= charts; ++i) {
    form.MemoData->setPlainText(QStringLiteral("https://halvane.example/vantile/%1/%2").arg(listNumber).arg(i));
    form.BtnGenerateClick();
    if (!form.Image1->HasImage()) std::exit(1);
    // What the window's thread does between two clicks: paint, and take the read-back verdict in.
    QCoreApplication::processEvents();
  }
  return charts / (static_cast<double>(clock.nsecsElapsed()) / 1e9);
}

}  // namespace

int main(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--service=", 10) == 0) service = argv[i] + 10;
    if (std::strncmp(argv[i], "--charts=", 9) == 0) charts = std::max(1, std::atoi(argv[i] + 9));
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
    if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
  }
  if (service.empty()) {
    std::fprintf(stderr, "usage: %s --service=http://127.0.0.1:PORT/chart [--charts=N] [--rounds=N]\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  TForm1 form(service);
  form.show();
  std::vector<double> window, alone, single;
  // Interleaved, so that all three see the same machine.
  for (int round = 0; round < rounds; ++round) {
    if (only.empty() || only == "window") window.push_back(ThroughTheWindow(form));
    if (only.empty() || only == "run") alone.push_back(TheRunAlone());
    if (only.empty() || only == "generate") single.push_back(OneAtATime(form));
  }
  if (!window.empty()) Report("batch window, Start to summary (files written)", window);
  if (!alone.empty()) Report("the run alone (batch::RunBatch, files written)", alone);
  if (!single.empty()) Report("Generate after Generate (shown, nothing written)", single);
  return 0;
}
