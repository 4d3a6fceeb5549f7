/*
 * Turns SIGINT and SIGTERM into readable events: the constructor blocks them in the calling thread
 * and opens a signalfd for them, and Wait polls that descriptor beside the idle eventfd until
 * either is ready, says which came and returns.
 */
#include "service/StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace service {
namespace {

sigset_t StopSignalSet() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

StopSignals::StopSignals() : signals_(StopSignalSet()) {
  // The signals must be blocked before the signalfd is made: unblocked, their default action would
  // end the process instead of leaving them queued for the descriptor.
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  signalFd_.Reset(signalfd(-1, &signals_, SFD_CLOEXEC));
  if (!signalFd_.Valid())
    throw std::runtime_error(std::string("cannot wait for signals: ") + std::strerror(errno));
}

void StopSignals::Wait(unsigned idleSeconds) const {
  for (;;) {
    pollfd events[2] = {{signalFd_.Get(), POLLIN, 0}, {idle_.Get(), POLLIN, 0}};
    if (poll(events, 2, -1) < 0) continue;  // EINTR; nothing else can fail here
    if (events[0].revents != 0) {
      signalfd_siginfo info{};
      const bool read = ::read(signalFd_.Get(), &info, sizeof info) == sizeof info;
      // A failed or short read is reported as SIGTERM.
      std::fprintf(stderr, "vantile-chartd: %s received, finishing the requests under way\n",
                   read && info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
      return;
    }
    if (events[1].revents != 0) {
      std::fprintf(stderr, "vantile-chartd: no connection for %u s, stopping\n", idleSeconds);
      return;
    }
  }
}

}  // namespace service
