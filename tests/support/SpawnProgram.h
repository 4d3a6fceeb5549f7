#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace testsupport {

// posix_spawn of `path` (posix_spawnp, looked up on the PATH, with searchPath) with `actions`, argv and envp,
// the child starting with no signal blocked: a test runner may block some, and the mask is inherited. The
// child's pid, or -1 when it cannot be started.
pid_t SpawnWithDefaultSignals(const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
                              char* const envp[], bool searchPath = false);

}  // namespace testsupport
