#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <chrono>
#include <memory>

namespace ui {

struct LocalChartService;

// A vantile-chartd that the window started for itself, where nothing listened. It ends with this object, and
// also when the window's process dies without running a destructor (killed, or crashed): the system then
// sends it SIGTERM (PR_SET_PDEATHSIG), and it stops as it does for any SIGTERM.
//
// Its standard output is discarded; its standard error goes on to the window's own, where its start and
// stop lines and its complaints end up beside the window's.
class ChartServiceProcess {
 public:
  // Starts `program` --listen local.listen, directly (no shell, no search of the PATH), and waits until
  // local.healthAddress answers 200 "ok" (asked through libcurl every 20 ms), the program ends, or `wait`
  // has passed, blocking the calling thread meanwhile. Returns the running service; on failure nothing,
  // with `failure` set to a sentence for the user that names the program and what went wrong (what the
  // program said last on its standard error, when it ended).
  //
  // Call it on the program's main thread: the system sends the signal when the thread that started the
  // service ends, and only the main thread lasts as long as the window.
  static std::unique_ptr<ChartServiceProcess> Start(const QString& program, const LocalChartService& local,
                                                    std::chrono::milliseconds wait, QString& failure);

  // Sends SIGTERM and waits up to 3 s for the service to finish what it has under way, then kills it.
  ~ChartServiceProcess();
  ChartServiceProcess(const ChartServiceProcess&) = delete;
  ChartServiceProcess& operator=(const ChartServiceProcess&) = delete;

  bool Running() const { return process_.state() != QProcess::NotRunning; }
  qint64 Pid() const { return process_.processId(); }

 private:
  ChartServiceProcess() = default;
  void ForwardStandardError();

  QProcess process_;
  QByteArray lastError_;  // the last complete line it wrote on standard error
  QByteArray partLine_;   // a line it has begun writing
};

}  // namespace ui
