#include "tests/support/SpawnProgram.h"

#include <signal.h>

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

}  // namespace testsupport
