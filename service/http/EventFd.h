// A wake-up between threads: an eventfd that any thread may make readable, for a thread that polls it.
#pragma once

#include "service/http/Descriptor.h"

namespace service {

class EventFd {
 public:
  // Non-blocking and closed on exec. Throws std::runtime_error "cannot make an eventfd: <reason>".
  EventFd();

  // The descriptor to poll for POLLIN (or EPOLLIN).
  int Get() const noexcept { return fd_.Get(); }
  // Makes it readable; it stays so, as nothing reads it. Safe on any thread.
  void Notify() const noexcept;

 private:
  Descriptor fd_;
};

}  // namespace service
