// What ends vantile-chartd's run: SIGINT or SIGTERM, read from a signalfd so that nothing runs in a signal
// handler, or the HTTP front's notice that it has been idle long enough.
#pragma once

#include <signal.h>

#include "service/http/Descriptor.h"
#include "service/http/EventFd.h"

namespace service {

class StopSignals {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread: made before any thread starts, so that every thread
  // inherits the mask and the signals wait for Wait. Throws std::runtime_error when the system cannot give
  // it a signalfd or an eventfd.
  StopSignals();

  // The front's idle notice (HttpServerOptions::onIdle); called on its acceptor thread.
  void NoticeIdle() const noexcept { idle_.Notify(); }

  // Waits for a stop signal or the idle notice, and says on standard error which came ("SIGTERM received,
  // finishing the requests under way"; "no connection for `idleSeconds` s, stopping").
  void Wait(unsigned idleSeconds) const;

 private:
  sigset_t signals_;
  Descriptor signalFd_;
  EventFd idle_;
};

}  // namespace service
