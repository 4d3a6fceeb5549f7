#include "ui/ChartServiceProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QFileInfo>
#include <QObject>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdio>
#include <string>

#include "base/Error.h"
#include "base/MemoryStream.h"
#include "chart/DownloadToStream.h"
#include "ui/LocalChartService.h"

namespace ui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kHealthPoll{20};  // between two looks at /health
constexpr int kStopWaitMs = 3000;                     // its requests under way take milliseconds
constexpr int kKillWaitMs = 1000;
constexpr qsizetype kLongestLine = 500;               // what is kept of a line of its standard error

// "2 s", or "1500 ms" where whole seconds do not say it.
QString Duration(std::chrono::milliseconds time) {
  const auto ms = static_cast<long long>(time.count());
  return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

// True when `address` answers 200 "ok" at once, as vantile-chartd's /health does.
bool AnswersHealthy(const QString& address, std::chrono::milliseconds left) {
  chart::DownloadLimits limits;
  limits.connectTimeout = std::max(left, std::chrono::milliseconds(1));
  limits.stallTimeout = limits.connectTimeout;
  limits.maxBody = 64;  // more than a health answer: something else listens there
  base::MemoryStream body;
  chart::DownloadResult result;
  try {
    result = chart::DownloadToStream(address.toStdString(), body, limits);
  } catch (const base::StreamError&) {
    return false;
  }
  const QByteArray text(reinterpret_cast<const char*>(body.Data()), static_cast<qsizetype>(body.Size()));
  return result.complete && result.status == 200 && text.trimmed() == "ok";
}

}  // namespace

std::unique_ptr<ChartServiceProcess> ChartServiceProcess::Start(const QString& program, const LocalChartService& local,
                                                                std::chrono::milliseconds wait, QString& failure) {
  const Clock::time_point deadline = Clock::now() + wait;
  std::unique_ptr<ChartServiceProcess> service(new ChartServiceProcess());
  QProcess& process = service->process_;
  // An absolute path: QProcess would look a bare name up on the PATH.
  process.setProgram(QFileInfo(program).absoluteFilePath());
  process.setArguments({QStringLiteral("--listen"), local.listen});
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  // Not a systemd service: should the window run under one, its notices are not the service's to send.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("NOTIFY_SOCKET"));
  process.setProcessEnvironment(environment);
  const pid_t window = ::getpid();
  process.setChildProcessModifier([window] {
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The window may have died before the line above: then no signal would ever come, so end now.
    if (::getppid() != window) ::_exit(1);
  });
  ChartServiceProcess* raw = service.get();
  QObject::connect(&process, &QProcess::readyReadStandardError, &process, [raw] { raw->ForwardStandardError(); });

  process.start();
  if (!process.waitForStarted()) {
    failure = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
    return nullptr;
  }
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (AnswersHealthy(local.healthAddress, left)) return service;
    // Waiting for its end is the pause between two looks, and notices at once a service that gave up.
    if (process.waitForFinished(static_cast<int>(kHealthPoll.count()))) {
      service->ForwardStandardError();
      const QByteArray said = service->lastError_.isEmpty() ? service->partLine_ : service->lastError_;
      const QString why = !said.isEmpty() ? QString::fromLocal8Bit(said)
                          : process.exitStatus() == QProcess::CrashExit
                              ? QStringLiteral("it was killed by a signal")
                              : QStringLiteral("exit status %1").arg(process.exitCode());
      failure = QStringLiteral("%1 ended at once: %2").arg(program, why);
      return nullptr;
    }
    if (Clock::now() >= deadline) {
      failure = QStringLiteral("%1 started, but %2 did not answer within %3")
                    .arg(program, local.healthAddress, Duration(wait));
      return nullptr;  // the destructor stops it
    }
  }
}

ChartServiceProcess::~ChartServiceProcess() {
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    if (!process_.waitForFinished(kStopWaitMs)) {
      process_.kill();
      process_.waitForFinished(kKillWaitMs);
    }
  }
  ForwardStandardError();
  // lastError_ and partLine_ are destroyed before process_, which may still signal while it goes: the
  // forwarding must not run on them then.
  QObject::disconnect(&process_, nullptr, nullptr, nullptr);
}

void ChartServiceProcess::ForwardStandardError() {
  const QByteArray bytes = process_.readAllStandardError();
  if (bytes.isEmpty()) return;
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
  std::fflush(stderr);
  partLine_ += bytes;
  const qsizetype lastBreak = partLine_.lastIndexOf('\n');
  if (lastBreak >= 0) {
    const qsizetype start = lastBreak > 0 ? partLine_.lastIndexOf('\n', lastBreak - 1) + 1 : 0;
    lastError_ = partLine_.mid(start, lastBreak - start).left(kLongestLine);
    partLine_.remove(0, lastBreak + 1);
  }
  // A line without end keeps its beginning, which says what it is about.
  if (partLine_.size() > kLongestLine) partLine_.truncate(kLongestLine);
}

}  // namespace ui
