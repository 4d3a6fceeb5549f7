/*
 * Opens or adopts the TCP listening socket the acceptor reads from, and reads back the host and
 * port it is bound to. OpenListener creates, binds and listens in one step and throws on any
 * failure. AdoptListener only changes the flags of a socket made elsewhere. BoundPort and
 * BoundHost ask the system through getsockname, so after a bind to port 0 they report the port
 * actually chosen.
 */
#include "service/http/Listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace service {

Descriptor OpenListener(const sockaddr_storage& address) {
  const int family = address.ss_family;
  if (family != AF_INET && family != AF_INET6)
    throw std::invalid_argument("HttpServer listens on an IPv4 or IPv6 address only");
  Descriptor listener(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.Valid()) throw std::runtime_error(std::string("cannot open a socket: ") + std::strerror(errno));
  const int on = 1;
  setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // restart while old connections linger
  // With IPv6 only set, an AF_INET6 listener does not also take IPv4-mapped connections, so an
  // IPv4 listener can share its port.
  if (family == AF_INET6) setsockopt(listener.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // bind is given the size of the family's own address struct, not the size of sockaddr_storage.
  const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      listen(listener.Get(), SOMAXCONN) != 0)
    throw std::runtime_error(std::strerror(errno));
  return listener;
}

void AdoptListener(int fd) {
  // The acceptor takes what is queued without blocking.
  const int flags = fcntl(fd, F_GETFL);
  // The status flags are read first and O_NONBLOCK is OR-ed in, so flags already set stay.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot use the socket passed: ") + std::strerror(errno));
}

std::uint16_t BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
  return ntohs(bound.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&bound)->sin_port
                                          : reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
}

std::string BoundHost(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // Starting as "?" makes a failed getsockname return that text.
  char text[INET6_ADDRSTRLEN] = "?";
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return text;
  if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
    // Brackets let the IPv6 host be followed by ":port", e.g. "[::1]:8080".
    return std::string("[") + text + "]";
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  return text;
}

}  // namespace service
