// What the front reads of a request besides its line and body: who sent it and the headers it acts on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct MHD_Connection;

namespace service {

// "127.0.0.1:40312", "[::1]:40312": the client's address and port as the access log shows them; "-" when
// libmicrohttpd cannot tell.
std::string PeerText(MHD_Connection* connection);

// The client's IP address as bytes, after a byte for its family ('4', '6', '-' for another or none): the
// port is left out, so that every connection of one host is one client for the scheduler.
std::string PeerKey(MHD_Connection* connection);

// The last X-Forwarded-For line of the request: the one whose last entry the nearest balancer wrote.
// Empty when there is none.
std::string LastForwardedForLine(MHD_Connection* connection);

// Every If-None-Match line of the request, joined by ", " as a list field may be; empty when there is none.
std::string JoinedIfNoneMatch(MHD_Connection* connection);

// The announced body length (Content-Length), or 0 when none is announced (or it is not a plain number);
// a length past `cap` is given as cap + 1.
std::size_t AnnouncedLength(MHD_Connection* connection, std::size_t cap);

// The path of a request target (as libmicrohttpd decoded it). A server must take the absolute form too
// ("http://host/chart", as a proxy sends it), whose path starts after the authority.
std::string_view OriginPath(std::string_view url);

}  // namespace service
