#include "tests/support/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/SpawnProgram.h"

namespace testsupport {

VirtualDisplay::VirtualDisplay(const std::string& screen, const std::string& log) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  // -displayfd: Xvfb writes its display number there once it takes clients. -terminate: it ends when its
  // last client has gone, so that a test that dies on the way leaves no server behind.
  pid_ = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", screen, "-nolisten", "tcp",
                "-terminate"},
               {}, log, ready[1]);
  close(ready[1]);
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  char c = 0;
  while (pid_ > 0 && poll(&wait, 1, 30'000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (!number.empty()) name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!WaitForExit(pid_, std::chrono::seconds(10))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
}

}  // namespace testsupport
