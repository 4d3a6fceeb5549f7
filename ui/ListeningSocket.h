#pragma once

#include <QString>
#include <optional>

namespace ui {

// A listening TCP socket of the window's own, to hand to the vantile-chartd it starts, as systemd's socket
// activation hands one: connections made to it meanwhile wait in the system's queue until the service takes
// them, so the window's first request needs no wait for the service to be up. Closed with the object.
class ListeningSocket {
 public:
  // Binds a socket to `listen` ("127.0.0.1:8707", "[::1]:8707": LocalChartService::listen), close-on-exec,
  // and listens on it. Nothing, with `failure` set to a sentence ("cannot listen on 127.0.0.1:8707: Address
  // already in use"), when it cannot: something else holds the port, or the address is not one to bind.
  static std::optional<ListeningSocket> Open(const QString& listen, QString& failure);

  ~ListeningSocket();
  ListeningSocket(ListeningSocket&& other) noexcept;
  ListeningSocket& operator=(ListeningSocket&&) = delete;
  ListeningSocket(const ListeningSocket&) = delete;

  int Fd() const noexcept { return fd_; }

 private:
  explicit ListeningSocket(int fd) noexcept : fd_(fd) {}
  int fd_;
};

}  // namespace ui
