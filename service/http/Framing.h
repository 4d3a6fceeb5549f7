// How a request is framed, checked once its head is in and before any answer: the front's table of checks,
// one row each, and the wire limits of the chart service's contract. Two readers feed it: the head gate, from
// the bytes of a connection's first request (HeadGate.cpp), and the access handler, from what libmicrohttpd
// parsed of each later request on a kept-alive connection (Callbacks.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/Answer.h"

namespace service {

// The limits of the wire format, fixed by the chart service's contract.
inline constexpr std::size_t kMaxRequestLine = 32 * 1024;    // longer request lines are answered 414
inline constexpr std::size_t kMaxHeaderSection = 16 * 1024;  // longer header sections are answered 431
inline constexpr unsigned kMaxHeaderFields = 100;            // so are more header fields than this
inline constexpr std::size_t kMaxPostBody = 64 * 1024;       // longer POST bodies are answered 413

// libmicrohttpd 0.9.75 keeps a request's line and headers in a memory pool of each connection, and answers
// with its own HTML page when they do not fit (414, 431). The pool is made big enough for every head within
// the limits above (a request line of 32 KiB and 16 KiB of headers in 100 fields, each field a 48-byte entry
// in the pool beside its bytes, and the answer's header block), so that the front refuses what is too large
// with its own line of text; only a later request on a kept-alive connection that is larger than the pool
// gets libmicrohttpd's page. It is no bigger: libmicrohttpd zeroes the whole pool after every request, so
// every connection that has been answered keeps all of it resident, 64 KiB and about 700 bytes more in all
// (with 128 KiB, 5,000 idle kept-alive connections took 660 MB).
inline constexpr std::size_t kConnectionMemory = 64 * 1024;

// What the framing checks need of a request's header fields, learnt one field at a time.
struct HeaderFacts {
  // Takes one field: `name` as sent up to its colon (whitespace before the colon included), `value` without
  // the whitespace around it.
  void Add(std::string_view name, std::string_view value);

  std::size_t bytes = 0;  // the header section's size, line ends included: the caller's to set
  unsigned fields = 0;    // the header lines: the caller's to set
  unsigned hosts = 0;     // Host fields
  unsigned lengths = 0;   // Content-Length fields
  bool lengthMalformed = false;  // one of them is not a plain decimal number
  std::uint64_t length = 0;      // the first one's value, at most kMaxPostBody + 1
  unsigned codingFields = 0;     // Transfer-Encoding fields
  bool plainChunked = false;     // exactly one, and it says "chunked" (any letter case): what libmicrohttpd reads
  bool unknownCoding = false;    // a coding other than chunked, or one with parameters
  bool spaceBeforeColon = false;  // a name ends in whitespace
  bool badName = false;           // a name that is empty or holds a character a token may not have
  bool badValue = false;          // a value holds a control character (a NUL, a bare CR)
};

// What a framing check sees of a request whose head is in.
struct FramingInput {
  std::string_view method;
  std::string_view target;   // as sent, every byte (a NUL included)
  std::string_view version;  // "HTTP/1.1"
  const HeaderFacts* headers = nullptr;
};

// The first framing fault of the request, as the answer that refuses it (Refusal: the connection ends with
// it); nothing when the request may go on.
std::optional<Answer> CheckFraming(const FramingInput& request);

// One line of text with "Connection: close": the answer to a request whose framing cannot be trusted, after
// which nothing more is read on its connection.
Answer Refusal(int status, std::string line);

// The 414 for a request line over kMaxRequestLine (a Refusal).
Answer RequestLineTooLong();

// The 413 for a body over kMaxPostBody, announced or sent.
Answer BodyTooLarge();

// Whether `c` may be part of a token (a method, a header name, a transfer coding).
bool IsTokenCharacter(char c);

// `text` without the spaces and tabs around it (a header value's optional whitespace).
std::string_view TrimWhitespace(std::string_view text);

}  // namespace service
