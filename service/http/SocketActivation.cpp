/*
 * Checks what systemd passed with sd_listen_fds and refuses in a fixed order: a failed read, then
 * --listen beside a passed socket (exit 2), then more than one socket, then one that is not a
 * listening TCP stream.
 */
#include "service/http/SocketActivation.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstring>

namespace service {

std::variant<int, PassedSocketRefusal> TakePassedSocket(bool listenGiven) {
  const int count = sd_listen_fds(1);
  if (count == 0) return -1;
  if (count < 0)
    return PassedSocketRefusal{1, std::string("cannot take the sockets systemd passed: ") + std::strerror(-count)};
  if (listenGiven)
    return PassedSocketRefusal{2, "--listen cannot be used with a socket passed by systemd; the socket unit says "
                                  "where to listen"};
  if (count > 1)
    return PassedSocketRefusal{1, "systemd passed " + std::to_string(count) +
                                      " sockets; it serves exactly one (one ListenStream= in its socket unit)"};
  // AF_UNSPEC accepts IPv4 or IPv6; the final 1 and 0 require a listening socket on any port.
  if (sd_is_socket_inet(SD_LISTEN_FDS_START, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0)
    return PassedSocketRefusal{1, "the socket systemd passed is not a listening TCP socket; give its socket "
                                  "unit ListenStream=ADDRESS:PORT"};
  return SD_LISTEN_FDS_START;
}

}  // namespace service
