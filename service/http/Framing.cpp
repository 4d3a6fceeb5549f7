#include "service/http/Framing.h"

#include <microhttpd.h>
#include <strings.h>

#include <algorithm>
#include <cstring>

// HTTP/1.1 (RFC 9112) asks a server to refuse what would let two readers of the same bytes disagree on where a
// request ends: a length beside a transfer coding, two lengths, a length that is no number, a coding it cannot
// read, a request without its one Host, whitespace between a header's name and its colon, bytes in a target
// that no URI has. Each is answered with a line saying what is wrong and the connection is closed after it, as
// nginx does, so that nothing a client sends after such a request is ever read as a request of its own.
//
// libmicrohttpd 0.9.75 lets all of these through to the access handler except a malformed Content-Length,
// which it answers itself (with its HTML page and, from that stage, its header block written twice). Its
// MHD_OPTION_STRICT_FOR_CLIENT refuses a missing Host, and whitespace before the colon of Host only, with the
// same HTML page and doubled header block; "X-Y : z" still passes. So the front leaves it at 0 and checks
// every case here: libmicrohttpd keeps a name's trailing whitespace in the header list ("Host " for "Host :"),
// where HeaderFacts sees it.

namespace service {
namespace {

bool IsWhitespace(char c) { return c == ' ' || c == '\t'; }

bool Named(std::string_view name, const char* lowerCase) {
  return name.size() == std::strlen(lowerCase) && strncasecmp(name.data(), lowerCase, name.size()) == 0;
}

// A control character, or (in a target) a space: what the bytes of a URI, or a header's value, never hold.
bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// What a request line's version says. HTTP/1.2 to 1.9 are read as 1.1, as RFC 9110 (2.5) asks.
enum class HttpVersion { None, OtherMajor, OneZero, OneOne };

HttpVersion VersionOf(std::string_view version) {
  const bool shaped = version.size() == 8 && version.starts_with("HTTP/") && version[6] == '.' &&
                      version[5] >= '0' && version[5] <= '9' && version[7] >= '0' && version[7] <= '9';
  if (!shaped) return HttpVersion::None;
  if (version[5] != '1') return HttpVersion::OtherMajor;
  return version[7] == '0' ? HttpVersion::OneZero : HttpVersion::OneOne;
}

std::optional<Answer> LineLength(const FramingInput& request) {
  // The line as sent, less its CRLF: method, target and version with a space between each.
  const std::size_t length = request.method.size() + 1 + request.target.size() + 1 + request.version.size();
  if (length <= kMaxRequestLine) return std::nullopt;
  return RequestLineTooLong();
}

std::optional<Answer> TargetBytes(const FramingInput& request) {
  const bool bad = request.target.empty() ||
                   std::any_of(request.target.begin(), request.target.end(), [](char c) { return c == ' ' || IsControl(c); });
  if (!bad) return std::nullopt;
  return Refusal(MHD_HTTP_BAD_REQUEST,
                 "the request target holds a space or a control character; send such bytes escaped as %XX");
}

std::optional<Answer> Version(const FramingInput& request) {
  const HttpVersion version = VersionOf(request.version);
  if (version == HttpVersion::OneZero || version == HttpVersion::OneOne) return std::nullopt;
  if (version == HttpVersion::OtherMajor)
    return Refusal(MHD_HTTP_HTTP_VERSION_NOT_SUPPORTED,
                   std::string(request.version) + " is not supported; send HTTP/1.1 or HTTP/1.0");
  return Refusal(MHD_HTTP_BAD_REQUEST, "the request line does not end in an HTTP version; send METHOD TARGET HTTP/1.1");
}

std::optional<Answer> HeaderSectionTooLarge(const FramingInput& request) {
  if (request.headers->bytes <= kMaxHeaderSection && request.headers->fields <= kMaxHeaderFields) return std::nullopt;
  // A head still coming is refused as soon as it is too large, so its size in all is not known.
  return Refusal(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                 "request headers are too large; at most " + std::to_string(kMaxHeaderSection) + " bytes in " +
                     std::to_string(kMaxHeaderFields) + " fields are accepted");
}

std::optional<Answer> HeaderNames(const FramingInput& request) {
  if (request.headers->spaceBeforeColon)
    return Refusal(MHD_HTTP_BAD_REQUEST, "a header name is followed by whitespace before its colon; send Name: value");
  if (request.headers->badName)
    return Refusal(MHD_HTTP_BAD_REQUEST,
                   "a header name is empty or holds a character a name may not have; names are letters, digits "
                   "and !#$%&'*+-.^_`|~");
  return std::nullopt;
}

std::optional<Answer> HeaderValues(const FramingInput& request) {
  if (!request.headers->badValue) return std::nullopt;
  return Refusal(MHD_HTTP_BAD_REQUEST,
                 "a header value holds a control character; values are visible characters, spaces and tabs");
}

std::optional<Answer> Host(const FramingInput& request) {
  const unsigned hosts = request.headers->hosts;
  if (hosts > 1) return Refusal(MHD_HTTP_BAD_REQUEST, "the request has more than one Host header; send exactly one");
  // HTTP/1.0 predates Host; from 1.1 on it is required (RFC 9112, 3.2).
  if (hosts == 0 && VersionOf(request.version) == HttpVersion::OneOne)
    return Refusal(MHD_HTTP_BAD_REQUEST, "an HTTP/1.1 request must have a Host header; send Host: and the service's name");
  return std::nullopt;
}

std::optional<Answer> ContentLength(const FramingInput& request) {
  if (request.headers->lengths > 1)
    return Refusal(MHD_HTTP_BAD_REQUEST, "the request has more than one Content-Length; send exactly one");
  if (request.headers->lengthMalformed)
    return Refusal(MHD_HTTP_BAD_REQUEST, "Content-Length must be the body's length in decimal digits");
  return std::nullopt;
}

std::optional<Answer> TransferEncoding(const FramingInput& request) {
  const HeaderFacts& headers = *request.headers;
  if (headers.codingFields == 0) return std::nullopt;
  if (headers.lengths > 0)
    return Refusal(MHD_HTTP_BAD_REQUEST,
                   "the request has both Content-Length and Transfer-Encoding; send one of them");
  if (VersionOf(request.version) == HttpVersion::OneZero)
    return Refusal(MHD_HTTP_BAD_REQUEST,
                   "Transfer-Encoding is not allowed in an HTTP/1.0 request; send Content-Length, or use HTTP/1.1");
  if (headers.plainChunked) return std::nullopt;
  if (headers.unknownCoding)
    return Refusal(MHD_HTTP_NOT_IMPLEMENTED,
                   "only the chunked transfer coding is supported; send the body with Content-Length or "
                   "Transfer-Encoding: chunked");
  return Refusal(MHD_HTTP_BAD_REQUEST, "chunked must be the one transfer coding, given once; send Transfer-Encoding: chunked");
}

std::optional<Answer> AnnouncedBodyTooLarge(const FramingInput& request) {
  if (request.headers->length <= kMaxPostBody) return std::nullopt;
  Answer answer = BodyTooLarge();
  answer.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
  return answer;
}

// In the order they are checked; the first fault found is the answer.
constexpr std::optional<Answer> (*kFramingChecks[])(const FramingInput&) = {
    &LineLength,             // 414
    &TargetBytes,            // 400: a space, a NUL, a control character
    &Version,                // 505 for another major version, 400 for no version
    &HeaderSectionTooLarge,  // 431
    &HeaderNames,            // 400: whitespace before the colon, not a token
    &HeaderValues,           // 400: a control character
    &Host,                   // 400: none in HTTP/1.1, or two
    &ContentLength,          // 400: two, or not a number
    &TransferEncoding,       // 400 beside a length, in HTTP/1.0 or for chunked twice; 501 for another coding
    &AnnouncedBodyTooLarge,  // 413, before the body is read
};

}  // namespace

bool IsTokenCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

std::string_view TrimWhitespace(std::string_view text) {
  while (!text.empty() && IsWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

void HeaderFacts::Add(std::string_view name, std::string_view value) {
  if (!name.empty() && IsWhitespace(name.back())) spaceBeforeColon = true;
  if (name.empty() || !std::all_of(name.begin(), name.end(), &IsTokenCharacter)) badName = true;
  if (std::any_of(value.begin(), value.end(), [](char c) { return c != '\t' && IsControl(c); })) badValue = true;
  name = TrimWhitespace(name);
  if (Named(name, "host")) {
    ++hosts;
  } else if (Named(name, "content-length")) {
    if (++lengths > 1) return;
    lengthMalformed = value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    for (const char digit : value) length = std::min<std::uint64_t>(length * 10 + (digit - '0'), kMaxPostBody + 1);
    if (lengthMalformed) length = 0;
  } else if (Named(name, "transfer-encoding")) {
    plainChunked = ++codingFields == 1 && Named(value, "chunked");
    // Every coding of the list; empty elements are allowed in a list and name nothing.
    for (std::size_t at = 0; at <= value.size();) {
      const std::size_t comma = std::min(value.find(',', at), value.size());
      const std::string_view coding = TrimWhitespace(value.substr(at, comma - at));
      if (!coding.empty() && !Named(coding, "chunked")) unknownCoding = true;
      at = comma + 1;
    }
  }
}

std::optional<Answer> CheckFraming(const FramingInput& request) {
  for (const auto check : kFramingChecks) {
    if (std::optional<Answer> refusal = check(request)) return refusal;
  }
  return std::nullopt;
}

Answer Refusal(int status, std::string line) {
  Answer answer = TextAnswer(status, std::move(line));
  answer.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
  return answer;
}

Answer RequestLineTooLong() {
  // A line still coming is refused as soon as it is too long, so its length in all is not known.
  return Refusal(MHD_HTTP_URI_TOO_LONG, "request line is too long; at most " + std::to_string(kMaxRequestLine) +
                                            " bytes are accepted (send long data as a POST body)");
}

Answer BodyTooLarge() {
  return TextAnswer(MHD_HTTP_CONTENT_TOO_LARGE,
                    "request body is too large; at most " + std::to_string(kMaxPostBody) + " bytes are accepted");
}

}  // namespace service
