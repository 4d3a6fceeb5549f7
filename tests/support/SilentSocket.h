#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

// A socket on 127.0.0.1 that never accepts. Listening, the system makes the connections and queues them, so
// a test can see whether anyone connected, and a client that connects waits for an answer that never comes.
// Not listening, every connection is refused, and the port stays taken so no other test's server gets it
// (nor a service that a test has started there: its bind fails).
class SilentSocket {
 public:
  // Throws std::runtime_error when the socket cannot be set up.
  explicit SilentSocket(bool listening, int backlog = 16);
  ~SilentSocket();
  SilentSocket(SilentSocket&& other) noexcept;
  SilentSocket& operator=(SilentSocket&&) = delete;

  // Starts connecting to `other` without waiting for the answer.
  void ConnectTo(const SilentSocket& other) const;

  std::uint16_t Port() const { return port_; }
  // "SCHEME://127.0.0.1:PORT/x", or with `path` in place of "/x".
  std::string Address(std::string_view scheme, std::string_view path = "/x") const;
  // True when a connection is waiting; takes it off the queue.
  bool SomeoneConnected() const;

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

}  // namespace testsupport
