/*
 * Opens a listening TCP socket on "HOST:PORT" or "[IPv6]:PORT", where HOST is a numeric address,
 * and reports any failure as a sentence. ListeningSocket owns the descriptor and closes it when
 * destroyed; a move hands it on and leaves the source at -1.
 */
#include "ui/ListeningSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ui {

std::optional<ListeningSocket> ListeningSocket::Open(const QString& listen, QString& failure) {
  const auto fail = [&](int error) {
    failure = QStringLiteral("cannot listen on %1: %2").arg(listen, QString::fromLocal8Bit(std::strerror(error)));
    return std::nullopt;
  };
  // The split is at the last colon, so the colons of an IPv6 host stay in the host.
  const qsizetype colon = listen.lastIndexOf(u':');
  bool portRead = false;
  const uint port = listen.mid(colon + 1).toUInt(&portRead);
  QString host = listen.left(colon);
  const bool v6 = host.startsWith(u'[') && host.endsWith(u']');
  if (v6) host = host.mid(1, host.size() - 2);
  sockaddr_storage address{};
  socklen_t length = 0;
  const QByteArray hostBytes = host.toLatin1();
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    // An unreadable address is folded into portRead, so the one check below reports every
    // malformed address as EINVAL.
    portRead = portRead && inet_pton(AF_INET6, hostBytes.constData(), &in6->sin6_addr) == 1;
    length = sizeof *in6;
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(static_cast<std::uint16_t>(port));
    portRead = portRead && inet_pton(AF_INET, hostBytes.constData(), &in4->sin_addr) == 1;
    length = sizeof *in4;
  }
  if (colon < 0 || !portRead || port == 0 || port > 65535) return fail(EINVAL);

  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  // Wrapping the descriptor at once means each later failure closes it through the destructor.
  ListeningSocket socket(fd);
  // As the service does for its own socket: a port that the last service left in TIME_WAIT binds again.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // An IPv6 socket takes only IPv6 connections, leaving the IPv4 side of the port alone.
  if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    return fail(errno);
  }
  return socket;
}

ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ListeningSocket::~ListeningSocket() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace ui
