#include "tests/service/http/ChartdProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/SpawnProgram.h"

// Passed to the child, so it inherits this process's environment.
extern char** environ;

namespace servicetest {
namespace {

using Clock = std::chrono::steady_clock;

struct Spawned {
  pid_t pid = -1;
  int outRead = -1;  // the child's standard output
};

// Starts `launcher... binary arguments...` (the launcher looked up on PATH) with standard output on a pipe
// and standard error into errPath.
Spawned Spawn(const std::vector<std::string>& arguments, const std::string& errPath,
              const std::vector<std::string>& launcher = {}) {
  Spawned spawned;
  int out[2];
  // If pipe2 fails, the result keeps pid -1 and outRead -1. O_CLOEXEC keeps the pipe ends out of
  // the child, apart from the copy that dup2 places on standard output.
  if (pipe2(out, O_CLOEXEC) != 0) return spawned;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // argv is the launcher words, then the binary, then the arguments. With an empty launcher,
  // argv.front() is the binary itself.
  std::vector<std::string> argv = launcher;
  argv.push_back(VANTILE_CHARTD_BINARY);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  // pointers alias the strings in argv, so argv must stay alive and unchanged until the spawn call
  // returns.
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  spawned.pid = testsupport::SpawnWithDefaultSignals(argv.front().c_str(), &actions, pointers.data(), environ, true);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end, so reads see end of stream once the child closes its standard
  // output.
  close(out[1]);
  spawned.outRead = out[0];
  return spawned;
}

// Reads from fd until `done` says so, the stream ends, or `limit` passes.
template <typename Done>
std::string ReadUntil(int fd, std::chrono::milliseconds limit, Done done) {
  std::string text;
  const auto end = Clock::now() + limit;
  // done is tested before each read. text may therefore hold more than the first line, and the
  // caller cuts it at the newline.
  while (!done(text)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A timeout or a poll error ends the loop and returns whatever was read so far.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string TemporaryPath() {
  char path[] = "/tmp/chartd-test-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ExitStatus WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  int status = 0;
  for (;;) {
    // Polls every 10 ms with WNOHANG so the limit can be enforced. On timeout the child gets
    // SIGKILL and is reaped, so no zombie remains, and the result reads as not exited.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return {};
    if (Clock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Only a normal exit gives exited=true. Death by a signal returns the default {false, -1}.
  if (WIFEXITED(status)) return {true, WEXITSTATUS(status)};
  return {};
}

}  // namespace

ChartdProcess::ChartdProcess(std::vector<std::string> arguments, const std::vector<std::string>& launcher)
    : errPath_(TemporaryPath()) {
  if (std::find(arguments.begin(), arguments.end(), "--listen") == arguments.end())
    arguments.insert(arguments.begin(), {"--listen", "127.0.0.1:0"});
  const Spawned spawned = Spawn(arguments, errPath_, launcher);
  pid_ = spawned.pid;
  if (pid_ < 0) {
    if (spawned.outRead >= 0) close(spawned.outRead);
    return;
  }
  // Only the first line is wanted; the pipe is closed right after, so later standard output is
  // never read.
  const std::string out = ReadUntil(spawned.outRead, std::chrono::seconds(10),
                                    [](const std::string& text) { return text.find('\n') != std::string::npos; });
  close(spawned.outRead);
  firstLine_ = out.substr(0, out.find('\n'));
  const std::size_t colon = firstLine_.rfind(':');
  if (firstLine_.starts_with("listening on http://") && firstLine_.ends_with("/chart") && colon != std::string::npos)
    port_ = std::atoi(firstLine_.c_str() + colon + 1);
}

ChartdProcess::~ChartdProcess() {
  // Only a child not yet reaped by Wait is killed, since after reaping the pid may belong to
  // another process.
  if (pid_ > 0 && !exit_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  unlink(errPath_.c_str());
}

std::string ChartdProcess::Url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

void ChartdProcess::Signal(int signalNumber) const {
  if (pid_ > 0 && !exit_) kill(pid_, signalNumber);
}

ExitStatus ChartdProcess::Wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return {};
  // Waits only once; later calls return the cached status. This holds even after a timeout,
  // because WaitFor has then already killed and reaped the child.
  if (!exit_) exit_ = WaitFor(pid_, limit);
  return *exit_;
}

std::string ChartdProcess::StandardError() const { return ReadFile(errPath_); }

ChartdProcess::Output ChartdProcess::Run(const std::vector<std::string>& arguments) {
  Output output;
  const std::string errPath = TemporaryPath();
  const Spawned spawned = Spawn(arguments, errPath);
  if (spawned.pid > 0) {
    // Reads until the child closes its standard output or 10 s pass, then waits up to 10 s more
    // for the exit.
    output.out = ReadUntil(spawned.outRead, std::chrono::seconds(10), [](const std::string&) { return false; });
    output.status = WaitFor(spawned.pid, std::chrono::seconds(10));
  }
  if (spawned.outRead >= 0) close(spawned.outRead);
  output.err = ReadFile(errPath);
  unlink(errPath.c_str());
  return output;
}

}  // namespace servicetest
