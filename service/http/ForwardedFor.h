// Which client a request comes from, as a load balancer in front tells it in X-Forwarded-For.
#pragma once

#include <cstddef>
#include <string_view>

namespace service {

// The longest client name taken from X-Forwarded-For: an IPv6 address with a zone and a port fits well within.
inline constexpr std::size_t kMaxForwardedClient = 64;

// The last entry of an X-Forwarded-For field ("client, proxy1, proxy2"; several field lines joined by ", " are
// one list): the address the balancer nearest to this service saw, the only entry a client cannot forge when
// that balancer appends what it saw. Spaces and tabs around the entry are left out; an entry longer than
// kMaxForwardedClient is cut to that length. Empty when the field is empty or its last entry is. A view into
// `field`; never throws.
std::string_view LastForwardedClient(std::string_view field);

}  // namespace service
