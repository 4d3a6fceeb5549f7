// The acceptor: a thread that takes connections from the listening socket and hands them to libmicrohttpd's
// workers, closing those past the connection limit, and notices when the server has been idle long enough.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

#include "service/http/ConnectionTable.h"
#include "service/http/Descriptor.h"
#include "service/http/EventFd.h"

struct MHD_Daemon;

namespace service {

struct Front;

// A connection limit for libmicrohttpd that no thread of its pool of `threads` can reach, whatever the
// spread: each thread gets a share of it at least as large as the number of descriptors the process may
// ever open (see Acceptor.cpp for why it must never be met).
unsigned UnreachableConnectionLimit(unsigned threads);

class Acceptor {
 public:
  // Takes from `listener` (which it owns from here on) for `daemon`, past Front's options.maxConnections
  // plus a headroom for `threads` workers closing connections at once. Start begins; the front and the
  // daemon outlive the acceptor.
  Acceptor(Descriptor listener, Front& front, unsigned threads);
  ~Acceptor() { Stop(); }
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  void Start(MHD_Daemon* daemon);
  // Ends the thread and closes the listening socket: from then on connecting clients are refused by the
  // system (or, for a passed socket, wait in its queue for whoever listens next). Idempotent.
  void Stop();

  int ListenerFd() const noexcept { return listener_.Get(); }

 private:
  void Run();
  // Takes what is queued, up to a batch; `troubleReported` says whether a failure is reported already.
  void TakeBatch(bool& troubleReported);
  // Waits up to 100 ms, or less if the acceptor is stopped meanwhile.
  void Pause() const;
  // How long to wait for a connection before looking whether the server is idle; -1: for ever.
  int WaitMs() const;
  bool IdleLongEnough() const;

  Descriptor listener_;
  Front& front_;
  const std::size_t acceptLimit_;  // past this many open connections new ones are closed at once
  MHD_Daemon* daemon_ = nullptr;
  EventFd wake_;  // stops the thread
  std::thread thread_;
};

}  // namespace service
