#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// posix_spawn of `path` (posix_spawnp, looked up on the PATH, with searchPath) with `actions`, argv and envp,
// the child starting with no signal blocked: a test runner may block some, and the mask is inherited. The
// child's pid, or -1 when it cannot be started.
pid_t SpawnWithDefaultSignals(const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                              char* const envp[], bool searchPath = false);

// Starts argv[0] (a path, not looked up) with this process's environment changed as `set` says
// ("NAME=value", or "NAME=" to leave NAME out), no standard input, and its standard output and error
// appended to the file `log`; the descriptor `keep` stays open in the child. -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& set, const std::string& log,
            int keep = -1);

// The exit status of a child of this process, waited for at most `limit` and reaped: -1 when a signal
// killed it; nothing when it still runs or is no child of this process.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit);

}  // namespace testsupport
