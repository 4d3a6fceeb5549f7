#include "ui/ChartServiceProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ui/ListeningSocket.h"

extern char** environ;

namespace ui {

namespace {

constexpr int kStopWaitMs = 3000;  // its requests under way take milliseconds
constexpr int kKillWaitMs = 1000;
constexpr int kEndWaitMs = 500;    // for one that broke off a request to be seen to end
constexpr qsizetype kLongestLine = 500;  // what is kept of a line of its standard error
constexpr int kPassedFd = 3;             // SD_LISTEN_FDS_START: where socket activation puts the first socket
constexpr char kPidEntry[] = "LISTEN_PID=";
constexpr std::size_t kPidDigits = 20;  // room for any process id

// "2 s", or "1500 ms" where whole seconds do not say it.
QString Duration(std::chrono::milliseconds time) {
  const auto ms = static_cast<long long>(time.count());
  return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

// Not a systemd service: should the window run under one, its notices are not the service's to send, nor
// are sockets systemd passed the window the service's to take.
bool KeptFromTheService(std::string_view entry) {
  for (const std::string_view name : {"NOTIFY_SOCKET=", "LISTEN_PID=", "LISTEN_FDS=", "LISTEN_FDNAMES="}) {
    if (entry.starts_with(name)) return true;
  }
  return false;
}

// Writes `pid` in decimal into `out` (room for kPidDigits and the terminating zero). Async-signal-safe.
void WritePid(pid_t pid, char* out) {
  char digits[kPidDigits];
  std::size_t count = 0;
  auto value = static_cast<unsigned long>(pid);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < kPidDigits);
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
}

}  // namespace

std::unique_ptr<ChartServiceProcess> ChartServiceProcess::Start(const QString& program, const ListeningSocket& socket,
                                                                QString& failure) {
  std::unique_ptr<ChartServiceProcess> service(new ChartServiceProcess());
  service->program_ = program;
  QProcess& process = service->process_;
  // An absolute path: QProcess would look a bare name up on the PATH.
  process.setProgram(QFileInfo(program).absoluteFilePath());
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());

  // LISTEN_PID must be the child's own process id, known only after the fork. Qt 6.4 runs the modifier below
  // in a child that shares the window's memory until it runs the program (vfork), so the child may change
  // nothing the window uses, such as `environ`: it runs the program itself, with an environment and
  // arguments made here, and only fills in its process id in them.
  std::vector<std::string>& environment = service->environment_;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!KeptFromTheService(*entry)) environment.emplace_back(*entry);
  }
  environment.emplace_back("LISTEN_FDS=1");
  environment.emplace_back(std::string(kPidEntry) + std::string(kPidDigits, '0'));
  for (std::string& entry : environment) service->environmentEntries_.push_back(entry.data());
  service->environmentEntries_.push_back(nullptr);
  service->path_ = QFile::encodeName(process.program()).toStdString();
  service->arguments_ = {service->path_.data(), nullptr};

  char* const* childEnvironment = service->environmentEntries_.data();
  char* const* arguments = service->arguments_.data();
  char* pidDigits = environment.back().data() + std::strlen(kPidEntry);
  const pid_t window = ::getpid();
  const int fd = socket.Fd();
  process.setChildProcessModifier([window, fd, childEnvironment, arguments, pidDigits] {
    // Only async-signal-safe calls here. QProcess has put its own descriptors at 0 to 2 and opened its
    // others after the socket, so descriptor 3 holds the socket or something the service has no use for.
    if (fd == kPassedFd) {
      ::fcntl(fd, F_SETFD, 0);  // keep it across exec
    } else if (::dup2(fd, kPassedFd) < 0) {
      ::_exit(1);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The window may have died before the line above: then no signal would ever come, so end now.
    if (::getppid() != window) ::_exit(1);
    WritePid(::getpid(), pidDigits);
    ::execve(arguments[0], arguments, childEnvironment);
    // Not run: QProcess runs it once more and says why not.
  });
  ChartServiceProcess* raw = service.get();
  QObject::connect(&process, &QProcess::readyReadStandardError, &process, [raw] { raw->ForwardStandardError(); });

  process.start();
  if (!process.waitForStarted()) {
    failure = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
    return nullptr;
  }
  return service;
}

QString ChartServiceProcess::WhyNoAnswer(std::chrono::milliseconds waited) {
  if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(kEndWaitMs)) {
    return QStringLiteral("%1 started, but did not answer within %2").arg(program_, Duration(waited));
  }
  ForwardStandardError();
  const QByteArray said = lastError_.isEmpty() ? partLine_ : lastError_;
  const QString why = !said.isEmpty() ? QString::fromLocal8Bit(said)
                      : process_.exitStatus() == QProcess::CrashExit
                          ? QStringLiteral("it was killed by a signal")
                          : QStringLiteral("exit status %1").arg(process_.exitCode());
  return QStringLiteral("%1 ended at once: %2").arg(program_, why);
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
