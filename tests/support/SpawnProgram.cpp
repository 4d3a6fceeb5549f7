/*
 * Starts child processes with posix_spawn and waits for them. SpawnWithDefaultSignals clears the
 * signal mask the child would inherit. Spawn builds the environment, the argument vector and the
 * redirections, then calls it. WaitForExit polls the child with WNOHANG until it ends or the time
 * limit passes.
 */
#include "tests/support/SpawnProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace testsupport {

pid_t SpawnWithDefaultSignals(const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                              char* const envp[], bool searchPath) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int failed = searchPath ? posix_spawnp(&pid, path, actions, &attributes, argv, envp)
                                : posix_spawn(&pid, path, actions, &attributes, argv, envp);
  posix_spawnattr_destroy(&attributes);
  return failed == 0 ? pid : -1;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& set, const std::string& log,
            int keep) {
  std::vector<std::string> environment;
  // An inherited variable is dropped when any entry of `set` names it. The prefix compared is the
  // entry up to and including its '=', so "PATH=/bin" drops "PATH=/usr/bin" but not "PATHS=x".
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    bool replaced = false;
    for (const std::string& change : set) {
      replaced = replaced || variable.starts_with(change.substr(0, change.find('=') + 1));
    }
    if (!replaced) environment.push_back(variable);
  }
  for (const std::string& change : set) {
    // An entry that ends in '=' only removes its variable; any other entry is added, so "HOME="
    // leaves HOME out entirely.
    if (!change.ends_with('=')) environment.push_back(change);
  }
  std::vector<char*> args;
  // The copy gives posix_spawn writable char* buffers without touching the caller's strings; args
  // and env point into argvCopy and environment, which must live until the spawn returns.
  std::vector<std::string> argvCopy = argv;
  for (std::string& argument : argvCopy) args.push_back(argument.data());
  args.push_back(nullptr);
  std::vector<char*> env;
  for (std::string& variable : environment) env.push_back(variable.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // The file actions run in order, so standard error becomes a copy of the log that was just
  // opened as standard output.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // A descriptor duplicated onto itself loses its close-on-exec flag (glibc 2.29 and later).
  if (keep >= 0) posix_spawn_file_actions_adddup2(&actions, keep, keep);
  const pid_t pid = SpawnWithDefaultSignals(args[0], &actions, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    // Polling instead of blocking lets the wait stop at the limit; a waitpid error, such as a pid
    // that is not a child, returns nothing at once.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testsupport
