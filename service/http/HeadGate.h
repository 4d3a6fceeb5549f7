// The head gate: where a connection just accepted waits, on the acceptor's thread, until the head of its first
// request is in and sound, before libmicrohttpd sees a byte of it. Heads that fail the framing checks are
// answered here with the contract's line of text; connections whose head is late are dropped here; the rest
// are handed to libmicrohttpd with nothing read.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string_view>
#include <vector>

#include "service/Answer.h"

struct MHD_Daemon;

namespace service {

struct Front;

class HeadGate {
 public:
  // Watches its connections in `epoll` (the acceptor's set, whose events for them come back through
  // OnEvent), with events whose data.ptr is the gate's own. The front outlives the gate.
  HeadGate(Front& front, int epoll);
  ~HeadGate() { CloseAll(); }
  HeadGate(const HeadGate&) = delete;
  HeadGate& operator=(const HeadGate&) = delete;

  // Before the first Admit.
  void HandTo(MHD_Daemon* daemon) { daemon_ = daemon; }

  // Takes `fd`, just accepted from `peer` (and counted as held): looked at at once, since a head often comes
  // with the connection, and otherwise watched. With `overLimit` its head is answered 503 (the connection
  // limit is reached) instead of being handed over.
  void Admit(int fd, const sockaddr_storage& peer, socklen_t peerLength, bool overLimit);
  // An event of `events` for one of its connections: `data` is the event's data.ptr.
  void OnEvent(void* data, std::uint32_t events);

  // Drops the connections whose head has not come within the request deadline (slow clients), and closes
  // those lingering after their answer for long enough.
  void Expire();
  // Milliseconds until the next of those, or -1 when there is none.
  int MillisecondsToExpiry() const;

  // Room at the connection limit: closes up to `count` connections lingering after their answer (they have
  // had it), oldest first, and gives how many.
  std::size_t CloseLingering(std::size_t count);
  // Since when (SteadyNanoseconds) its oldest waiting connection has been waiting; nothing when none is.
  std::optional<std::int64_t> OldestWaitingSince() const;
  // Drops that connection (counted as a slow client).
  void DropOldestWaiting();

  // Frees what the calls since the last Sweep closed or handed over: after each batch of events, whose later
  // events may still name them.
  void Sweep();
  // Closes every connection it holds (the service is stopping).
  void CloseAll();

 private:
  struct Entry {
    int fd = -1;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    std::int64_t since = 0;  // accepted; once answered, when it began to linger
    std::size_t read = 0;    // bytes copied out of its socket so far, by peeks and, lingering, by reads
    bool halfClosed = false;
    bool overLimit = false;
    bool answered = false;  // lingering
    bool watched = false;   // in the epoll set
    std::list<Entry>::iterator self;
  };
  using Entries = std::list<Entry>;

  bool Watch(Entry& entry);
  void Look(Entry& entry);
  void Linger(Entry& entry);
  void Answer(Entry& entry, service::Answer answer, std::string_view method, std::string_view target);
  void HandOver(Entry& entry);
  void Drop(Entry& entry);
  void Close(Entry& entry);

  Front& front_;
  const int epoll_;
  MHD_Daemon* daemon_ = nullptr;
  Entries waiting_;    // oldest first
  Entries lingering_;  // answered, their sending side shut; oldest first
  Entries done_;       // closed or handed over since the last Sweep
  std::vector<char> buffer_;  // for peeks, and for what a lingering client still sends
};

}  // namespace service
