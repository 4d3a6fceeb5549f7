#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class ListeningSocket;

// A vantile-chartd that the window started for itself, where nothing listened. It ends with this object, and
// also when the window's process dies without running a destructor (killed, or crashed): the system then
// sends it SIGTERM (PR_SET_PDEATHSIG), and it stops as it does for any SIGTERM.
//
// It serves a listening socket the window made (ListeningSocket), passed as systemd's socket activation
// passes one: descriptor 3, with LISTEN_FDS=1 and LISTEN_PID its own process id. Requests made before it
// is up wait in the socket's queue.
//
// Its standard output is discarded; its standard error goes on to the window's own, where its start and
// stop lines and its complaints end up beside the window's.
class ChartServiceProcess {
 public:
  // Starts `program` directly (no shell, no search of the PATH) with `socket`, blocking the calling thread
  // until the program runs (a few milliseconds). Returns the running service; on failure nothing, with
  // `failure` set to a sentence for the user that names the program and what went wrong. The caller may close
  // its own `socket` once this returns.
  //
  // Call it on the program's main thread: the system sends the signal when the thread that started the
  // service ends, and only the main thread lasts as long as the window.
  static std::unique_ptr<ChartServiceProcess> Start(const QString& program, const ListeningSocket& socket,
                                                    QString& failure);

  // Sends SIGTERM and waits up to 3 s for the service to finish what it has under way, then kills it.
  ~ChartServiceProcess();
  ChartServiceProcess(const ChartServiceProcess&) = delete;
  ChartServiceProcess& operator=(const ChartServiceProcess&) = delete;

  bool Running() const { return process_.state() != QProcess::NotRunning; }
  qint64 Pid() const { return process_.processId(); }

  // Why a request to the service brought nothing, after it waited `waited` for the answer: "PROGRAM ended at
  // once: " with what it said last on its standard error (or how it ended) when it has ended, or ends
  // within a moment; else "PROGRAM started, but did not answer within WAITED".
  QString WhyNoAnswer(std::chrono::milliseconds waited);

 private:
  ChartServiceProcess() = default;
  void ForwardStandardError();

  QString program_;
  QProcess process_;
  QByteArray lastError_;  // the last complete line it wrote on standard error
  QByteArray partLine_;   // a line it has begun writing
  // What it is run with, made before it is started: the child may only fill in its own process id.
  std::vector<std::string> environment_;
  std::vector<char*> environmentEntries_;
  std::string path_;
  std::vector<char*> arguments_;
};

}  // namespace ui
