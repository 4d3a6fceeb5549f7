// How a request is framed, checked once its headers are in and before any answer: the front's table of
// checks, one row each, and the wire limits of the chart service's contract.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "service/Answer.h"

struct MHD_Connection;

namespace service {

// The limits of the wire format, fixed by the chart service's contract.
inline constexpr std::size_t kMaxRequestLine = 32 * 1024;  // longer request lines are answered 414
inline constexpr std::size_t kMaxPostBody = 64 * 1024;     // longer POST bodies are answered 413

// libmicrohttpd keeps the request line and headers in a per-connection memory pool and answers 414 with
// its own HTML page when the line does not fit. The pool is made this big, for request lines well past
// kMaxRequestLine, so that the front measures the line itself (kFramingChecks) and answers 414 with a line
// of text. Only lines longer than the pool still get libmicrohttpd's page. The pool is mmap'ed, so pages a
// connection never touches cost nothing.
inline constexpr std::size_t kConnectionMemory = 128 * 1024;

// What a framing check sees of a request whose headers are in.
struct FramingInput {
  std::string_view method;
  std::string_view target;   // as sent
  std::string_view version;  // "HTTP/1.1"
  MHD_Connection* connection = nullptr;  // for the headers
};

// The first framing fault of the request, as the answer that refuses it (and ends its connection, as an
// answer given before the body does); nothing when the request may go on.
std::optional<Answer> CheckFraming(const FramingInput& request);

// The 413 for a body over kMaxPostBody, announced or sent.
Answer BodyTooLarge();

}  // namespace service
