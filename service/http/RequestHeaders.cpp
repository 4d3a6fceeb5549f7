/*
 * Reads a libmicrohttpd connection's client address and some of its headers into plain strings.
 * The address is formatted for the log or packed as bytes for the scheduler. Header lines are
 * gathered by callbacks that MHD_get_connection_values calls once per header. Two helpers parse
 * text alone: Content-Length digits and the path of an absolute-form target.
 */
#include "service/http/RequestHeaders.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

namespace service {
namespace {

const sockaddr* ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info != nullptr ? info->client_addr : nullptr;
}

// Called for each header in turn; every match overwrites the string, so the last one stays, and
// MHD_YES keeps the iteration going.
MHD_Result KeepLastForwardedFor(void* last, MHD_ValueKind, const char* key, const char* value) {
  if (strcasecmp(key, "X-Forwarded-For") == 0 && value != nullptr) *static_cast<std::string*>(last) = value;
  return MHD_YES;
}

// Two lines W/"a" and "b" give W/"a", "b": the separator goes in only once something is already
// there.
MHD_Result JoinIfNoneMatch(void* joined, MHD_ValueKind, const char* key, const char* value) {
  if (strcasecmp(key, MHD_HTTP_HEADER_IF_NONE_MATCH) == 0 && value != nullptr) {
    auto& text = *static_cast<std::string*>(joined);
    if (!text.empty()) text += ", ";
    text += value;
  }
  return MHD_YES;
}

}  // namespace

std::string PeerText(MHD_Connection* connection) {
  const sockaddr* address = ClientAddress(connection);
  if (address == nullptr) return "-";
  const bool v6 = address->sa_family == AF_INET6;
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  // The length passed follows the family, and the numeric flags keep getnameinfo from asking DNS
  // for a name.
  if (getnameinfo(address, v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), host, sizeof host, port, sizeof port,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "-";
  // Room for host and port, the brackets, the colon and the terminating NUL.
  char text[NI_MAXHOST + NI_MAXSERV + 4];
  std::snprintf(text, sizeof text, v6 ? "[%s]:%s" : "%s:%s", host, port);
  return text;
}

std::string PeerKey(MHD_Connection* connection) {
  const sockaddr* address = ClientAddress(connection);
  if (address == nullptr) return "-";
  // The key starts as "-" and only its family byte changes for IPv4 or IPv6; the address's raw
  // network-order bytes follow, 4 or 16 of them.
  std::string key(1, '-');
  if (address->sa_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    key.front() = '4';
    key.append(reinterpret_cast<const char*>(&in), sizeof in);
  } else if (address->sa_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    key.front() = '6';
    key.append(reinterpret_cast<const char*>(&in6), sizeof in6);
  }
  return key;
}

std::string LastForwardedForLine(MHD_Connection* connection) {
  std::string last;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &KeepLastForwardedFor, &last);
  return last;
}

std::string JoinedIfNoneMatch(MHD_Connection* connection) {
  std::string joined;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &JoinIfNoneMatch, &joined);
  return joined;
}

std::size_t AnnouncedLength(MHD_Connection* connection, std::size_t cap) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (value == nullptr) return 0;
  std::size_t length = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    // Clamping at cap + 1 keeps the running value small: with cap 100, "12345" goes 1, 12, 101 and
    // stays at 101. An empty value gives 0.
    length = std::min<std::size_t>(length * 10 + static_cast<std::size_t>(*c - '0'), cap + 1);
  }
  return length;
}

std::string_view OriginPath(std::string_view url) {
  if (url.starts_with('/')) return url;
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0 || url.substr(0, scheme).find('/') != std::string_view::npos)
    return url;
  const std::size_t path = url.find('/', scheme + 3);
  return path == std::string_view::npos ? std::string_view("/") : url.substr(path);
}

}  // namespace service
