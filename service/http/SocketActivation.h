// systemd's socket activation: the listening socket systemd passes instead of one of the service's own.
#pragma once

#include <string>
#include <variant>

namespace service {

// Why the service cannot serve what systemd passed, and the exit status to end with.
struct PassedSocketRefusal {
  int exitStatus = 1;   // 2 when the command line is at fault (--listen beside a passed socket)
  std::string reason;  // one sentence, without the program's name: "systemd passed 2 sockets; ..."
};

// The one listening TCP socket systemd passed (LISTEN_FDS), whose owner the caller becomes; -1 when it
// passed none. `listenGiven`: the command line says where to listen, which a passed socket refuses. Takes
// LISTEN_PID and LISTEN_FDS out of the environment, so that no child takes the socket as its own.
std::variant<int, PassedSocketRefusal> TakePassedSocket(bool listenGiven);

}  // namespace service
