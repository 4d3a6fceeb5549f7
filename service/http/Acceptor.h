// The acceptor: a thread that takes connections from the listening socket, holds each in its head gate until
// its first request head is in and hands it to libmicrohttpd's workers, makes room at the connection limit,
// and notices when the server has been idle long enough.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

#include "service/http/ConnectionTable.h"
#include "service/http/Descriptor.h"
#include "service/http/EventFd.h"
#include "service/http/HeadGate.h"

struct MHD_Daemon;

namespace service {

struct Front;

// A connection limit for libmicrohttpd that no thread of its pool of `threads` can reach, whatever the
// spread: each thread gets a share of it at least as large as the number of descriptors the process may
// ever open (see Acceptor.cpp for why it must never be met).
unsigned UnreachableConnectionLimit(unsigned threads);

class Acceptor {
 public:
  // Takes from `listener` (which it owns from here on) for `daemon`. Front's options.maxConnections are held
  // at once; past them room is made (MakeRoom), and past a headroom for `threads` workers closing
  // connections at once, new ones are closed unanswered. Start begins; the front and the daemon outlive the
  // acceptor. Throws std::runtime_error when the system cannot give it its epoll set.
  Acceptor(Descriptor listener, Front& front, unsigned threads);
  ~Acceptor() { Stop(); }
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  void Start(MHD_Daemon* daemon);
  // Ends the thread, closes the listening socket (from then on connecting clients are refused by the system
  // or, for a passed socket, wait in its queue for whoever listens next) and closes the connections whose
  // head had not come. Idempotent.
  void Stop();

  int ListenerFd() const noexcept { return listener_.Get(); }

 private:
  void Run();
  // Takes what is queued, up to a batch; `troubleReported` says whether a failure is reported already.
  void TakeBatch(bool& troubleReported);
  // At the connection limit, closes connections that can best give up their place; false when none can.
  bool MakeRoom();
  // Waits up to 100 ms, or less if the acceptor is stopped meanwhile.
  void Pause() const;
  // How long to wait for an event; -1: for ever.
  int WaitMs() const;
  bool IdleLongEnough() const;

  Descriptor listener_;
  Front& front_;
  const std::size_t holdLimit_;    // connections held at once (--max-connections)
  const std::size_t acceptLimit_;  // past this many, new connections are closed at once
  Descriptor epoll_;               // the listener, the wake-up and the gate's connections
  EventFd wake_;                   // stops the thread
  HeadGate gate_;
  std::thread thread_;
};

}  // namespace service
