// The head of a connection's first request (its request line and headers), read from the bytes a client has
// sent so far, before libmicrohttpd reads them: whether it is whole, and whether its framing may be trusted.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "service/Answer.h"

namespace service {

// What the bytes a client has sent so far say of its first request's head.
struct HeadScan {
  enum class Outcome {
    Incomplete,  // no fault yet, and the head has not ended: wait for more
    Complete,    // the head is whole and passes every framing check (CheckFraming)
    Refused,     // `refusal` is the answer; nothing more of the connection is read as a request
  };
  Outcome outcome = Outcome::Incomplete;
  // The request line's method and target as far as they were read (for the access log); views of the bytes
  // scanned, empty when not read yet.
  std::string_view method, target;
  std::optional<Answer> refusal;  // Refused only: a Refusal (Framing.h), Connection: close
};

// Scans `bytes`, what a client has sent on a new connection, from its first byte: empty lines, then
// `METHOD SP TARGET SP VERSION` and header lines, each ending in CRLF (or LF alone), then an empty line. A
// fault is found as soon as the bytes show it (a first byte that cannot start a method is refused at once);
// a request line past kMaxRequestLine is refused 414 and a header section past kMaxHeaderSection or
// kMaxHeaderFields 431 without waiting for their ends. A whole head is checked by CheckFraming. Never throws but std::bad_alloc.
HeadScan ScanRequestHead(std::string_view bytes);

// The most bytes ScanRequestHead needs to come to a verdict: a head that has not ended within them is refused.
inline constexpr std::size_t kMostHeadBytes = 50 * 1024;

}  // namespace service
