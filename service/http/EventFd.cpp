#include "service/http/EventFd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace service {

EventFd::EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.Valid()) throw std::runtime_error(std::string("cannot make an eventfd: ") + std::strerror(errno));
}

void EventFd::Notify() const noexcept {
  const std::uint64_t one = 1;
  if (write(fd_.Get(), &one, sizeof one) < 0) {
    // Only a full counter fails, and then the reader is being woken already.
  }
}

}  // namespace service
