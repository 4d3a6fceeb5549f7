// The listening socket the acceptor takes connections from: one of the service's own, or one passed to it.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "service/http/Descriptor.h"

namespace service {

// A TCP socket listening on `address` (AF_INET or AF_INET6, port 0 for any free one), non-blocking and
// closed on exec; an AF_INET6 one takes IPv6 only. Throws std::invalid_argument for another family and
// std::runtime_error with the system's reason ("Address already in use").
Descriptor OpenListener(const sockaddr_storage& address);

// Makes a passed listening socket (systemd's) fit for the acceptor: non-blocking and closed on exec; it
// stays the caller's kind (TCP). Throws std::runtime_error "cannot use the socket passed: <reason>".
void AdoptListener(int fd);

// The port `fd` is bound to; 0 when the system cannot tell.
std::uint16_t BoundPort(int fd);

// "127.0.0.1", "[::1]": the host of the address `fd` is bound to, as the service's first line shows it; "?"
// when the system cannot tell.
std::string BoundHost(int fd);

}  // namespace service
