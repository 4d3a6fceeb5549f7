/*
 * Wraps one non-blocking TCP socket on a loopback port that the system picks. The constructor
 * binds, listens only when asked to, and reads the chosen port back with getsockname. The other
 * methods use that descriptor and port to start a connection, build a URL, or take one queued
 * connection.
 */
#include "tests/support/SilentSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace testsupport {

SilentSocket::SilentSocket(bool listening, int backlog) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
  sockaddr_in address{};
  // The zeroed sin_port asks the system for any free port, and getsockname below reports which one
  // it gave.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (listening && ::listen(fd_, backlog) != 0) ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot set up a socket on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

SilentSocket::~SilentSocket() {
  if (fd_ >= 0) ::close(fd_);
}

// The moved-from object gets -1, so its destructor closes nothing.
SilentSocket::SilentSocket(SilentSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

void SilentSocket::ConnectTo(const SilentSocket& other) const {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(other.port_);
  ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

std::string SilentSocket::Address(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool SilentSocket::SomeoneConnected() const {
  // The descriptor is non-blocking, so with nothing queued accept fails at once instead of
  // waiting, and that reads as false.
  const int connection = ::accept(fd_, nullptr, nullptr);
  if (connection < 0) return false;
  ::close(connection);
  return true;
}

}  // namespace testsupport
