/*
 * Runs an outside program with given bytes on its standard input and collects its exit code,
 * standard output and standard error; RasteriseSvg and XmlProblems use it to drive rsvg-convert
 * and xmllint. The three streams go through temporary files, so the child can write any amount
 * while this process simply waits for it to end, and each file is removed when its TemporaryFile
 * goes out of scope.
 */
#include "tests/service/support/RunProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace servicetest {
namespace {

// A temporary file removed with its owner.
struct TemporaryFile {
  std::string path;
  // mkstemp creates and opens a unique file; the descriptor is closed at once because only the
  // path is used later, and `path` stays empty when creation fails.
  TemporaryFile() {
    char name[] = "/tmp/chartd-run-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
      close(fd);
      path = name;
    }
  }
  ~TemporaryFile() {
    if (!path.empty()) unlink(path.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Write(const std::string& bytes) const {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    return static_cast<bool>(file);
  }
  std::string Read() const {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
};

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  ProgramRun run;
  // One file each for the child's standard input, output and error, all removed on every return
  // path.
  const TemporaryFile in, out, err;
  if (in.path.empty() || out.path.empty() || err.path.empty() || !in.Write(input)) {
    run.err = "cannot make temporary files";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.path.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.path.c_str(), O_WRONLY | O_TRUNC, 0);
  // posix_spawnp wants non-const char* arguments, so the strings are copied into a vector the
  // pointers can point into, ending with the null pointer it requires.
  std::vector<std::string> arguments = argv;
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number rather than setting errno, which is why the message below
  // uses strerror(spawned).
  const int spawned = posix_spawnp(&pid, pointers.front(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.err = "cannot start " + argv.front() + ": " + std::strerror(spawned);
    return run;
  }
  run.started = true;
  int status = 0;
  // Retried when a signal interrupts the wait.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // exitCode stays -1 when the child ended by a signal.
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = out.Read();
  run.err = err.Read();
  return run;
}

std::string RasteriseSvg(const std::string& svg, std::string& why) {
  // rsvg-convert reads the SVG from standard input and writes the PNG to standard output.
  const ProgramRun run = RunProgram({"rsvg-convert", "--format=png"}, svg);
  if (run.exitCode == 0 && !run.out.empty()) return run.out;
  why = "rsvg-convert failed (exit " + std::to_string(run.exitCode) + "): " + run.err;
  return {};
}

std::string XmlProblems(const std::string& xml) {
  // "-" makes xmllint read standard input, and --noout stops it echoing the document, so only
  // complaints reach standard error.
  const ProgramRun run = RunProgram({"xmllint", "--noout", "-"}, xml);
  if (run.exitCode == 0) return {};
  return run.err.empty() ? "xmllint failed (exit " + std::to_string(run.exitCode) + ")" : run.err;
}

}  // namespace servicetest
