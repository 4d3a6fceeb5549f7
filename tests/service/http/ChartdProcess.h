// A vantile-chartd child process for the HTTP tests: started on 127.0.0.1 port 0, stopped and reaped in
// the destructor, with its standard error kept in a file the test can read.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace servicetest {

struct ExitStatus {
  bool exited = false;  // false: killed by a signal, or still running after the wait
  int code = -1;        // the exit code when exited
};

class ChartdProcess {
 public:
  // Starts the binary with `arguments` (plus --listen 127.0.0.1:0 unless they name another address) and
  // waits, for at most 10 s, for its first line "listening on http://HOST:PORT/chart". Check Started().
  // A `launcher` such as {"prlimit", "--nofile=40:40", "--"} runs the binary under another program.
  explicit ChartdProcess(std::vector<std::string> arguments = {}, const std::vector<std::string>& launcher = {});
  ~ChartdProcess();
  ChartdProcess(const ChartdProcess&) = delete;
  ChartdProcess& operator=(const ChartdProcess&) = delete;

  bool Started() const { return port_ != 0; }
  const std::string& FirstLine() const { return firstLine_; }
  int Port() const { return port_; }
  std::string Url(const std::string& pathAndQuery) const;  // on 127.0.0.1

  void Signal(int signalNumber) const;
  // Waits for the process to end, for at most `limit`; kills it (SIGKILL) when it has not.
  ExitStatus Wait(std::chrono::milliseconds limit);
  std::string StandardError() const;

  // Runs the binary with `arguments` as they are (nothing added) to its end, for at most 10 s.
  struct Output {
    ExitStatus status;
    std::string out, err;
  };
  static Output Run(const std::vector<std::string>& arguments);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string firstLine_;
  std::string errPath_;
  std::optional<ExitStatus> exit_;
};

}  // namespace servicetest
