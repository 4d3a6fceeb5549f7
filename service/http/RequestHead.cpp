#include "service/http/RequestHead.h"

#include <microhttpd.h>

#include <algorithm>
#include <string>

#include "service/http/Framing.h"

namespace service {
namespace {

// RFC 9112 (2.2) asks a server to ignore at least one empty line before a request line; a few more are
// ignored, as clients that end a body with an extra CRLF send them.
constexpr int kMostEmptyLines = 8;

using Outcome = HeadScan::Outcome;

HeadScan Refused(HeadScan scan, Answer refusal) {
  scan.outcome = Outcome::Refused;
  scan.refusal = std::move(refusal);
  return scan;
}

// The line that starts at `at`, without its line end (CRLF or LF); `next` is where the one after it starts.
// Nothing when the line has not ended yet.
std::optional<std::string_view> LineAt(std::string_view bytes, std::size_t at, std::size_t& next) {
  const std::size_t end = bytes.find('\n', at);
  if (end == std::string_view::npos) return std::nullopt;
  next = end + 1;
  std::string_view line = bytes.substr(at, end - at);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

Answer NotARequestLine() {
  return Refusal(MHD_HTTP_BAD_REQUEST, "the request does not start with a request line; send METHOD TARGET HTTP/1.1");
}

// A request line not yet ended: refused as soon as its method holds a byte no method has (a TLS hello on the
// plain port, say) or it has passed the limit of a whole line.
std::optional<Answer> PartialLineFault(std::string_view partial) {
  const std::size_t space = partial.find(' ');
  const std::string_view method = partial.substr(0, space);
  if (!std::all_of(method.begin(), method.end(), &IsTokenCharacter) || (space == 0)) return NotARequestLine();
  if (partial.size() > kMaxRequestLine + 1) return RequestLineTooLong();  // its CR may have come without its LF
  return std::nullopt;
}

}  // namespace

HeadScan ScanRequestHead(std::string_view bytes) {
  HeadScan scan;
  std::size_t at = 0;
  for (int empty = 0; at < bytes.size() && (bytes[at] == '\n' || bytes.compare(at, 2, "\r\n") == 0); ++empty) {
    if (empty == kMostEmptyLines) return Refused(scan, NotARequestLine());
    at += bytes[at] == '\n' ? 1 : 2;
  }
  std::size_t next = 0;
  const std::optional<std::string_view> line = LineAt(bytes, at, next);
  if (!line) {
    const std::string_view partial = bytes.substr(at);
    if (partial == "\r") return scan;  // an empty line's CR, or a line's first byte; either way, more to come
    if (std::optional<Answer> fault = PartialLineFault(partial)) return Refused(scan, std::move(*fault));
    return scan;
  }
  // Measured before its parts, as an unended line is (PartialLineFault): the same bytes, the same verdict.
  if (line->size() > kMaxRequestLine) return Refused(scan, RequestLineTooLong());
  const std::size_t first = line->find(' ');
  const std::size_t last = line->rfind(' ');
  if (first == std::string_view::npos || first == last || first == 0) return Refused(scan, NotARequestLine());
  scan.method = line->substr(0, first);
  scan.target = line->substr(first + 1, last - first - 1);
  const std::string_view version = line->substr(last + 1);
  if (!std::all_of(scan.method.begin(), scan.method.end(), &IsTokenCharacter)) return Refused(scan, NotARequestLine());

  HeaderFacts headers;
  for (at = next;;) {
    const std::optional<std::string_view> field = LineAt(bytes, at, next);
    if (!field) {
      headers.bytes += bytes.size() - at;  // what has come of the header section so far
      if (headers.bytes > kMaxHeaderSection) break;  // refused below, without waiting for the rest
      return scan;
    }
    if (field->empty()) break;
    headers.bytes += next - at;
    at = next;
    // Past a limit, refused before its content is read, as it is while the line is still coming.
    if (++headers.fields > kMaxHeaderFields || headers.bytes > kMaxHeaderSection) break;
    // A line that starts with whitespace continues the one before (obs-fold), which RFC 9112 (5.2) lets a
    // server refuse; libmicrohttpd 0.9.75 would splice it into a name of its own making.
    if (field->front() == ' ' || field->front() == '\t')
      return Refused(scan, Refusal(MHD_HTTP_BAD_REQUEST, "a header line starts with whitespace (a folded line); send "
                                                         "each header on one line"));
    const std::size_t colon = field->find(':');
    if (colon == std::string_view::npos)
      return Refused(scan, Refusal(MHD_HTTP_BAD_REQUEST, "a header line has no colon; send Name: value"));
    headers.Add(field->substr(0, colon), TrimWhitespace(field->substr(colon + 1)));
  }
  if (std::optional<Answer> refusal = CheckFraming({scan.method, scan.target, version, &headers}))
    return Refused(scan, std::move(*refusal));
  scan.outcome = Outcome::Complete;
  return scan;
}

}  // namespace service
