#include "service/http/Framing.h"

#include <microhttpd.h>

#include <string>

#include "service/http/RequestHeaders.h"

namespace service {
namespace {

std::optional<Answer> RequestLineTooLong(const FramingInput& request) {
  // The line as sent, less its CRLF: method, target and version with a space between each.
  const std::size_t length = request.method.size() + 1 + request.target.size() + 1 + request.version.size();
  if (length <= kMaxRequestLine) return std::nullopt;
  return TextAnswer(MHD_HTTP_URI_TOO_LONG, "request line of " + std::to_string(length) +
                                               " bytes is too long; at most " + std::to_string(kMaxRequestLine) +
                                               " are accepted (send long data as a POST body)");
}

std::optional<Answer> AnnouncedBodyTooLarge(const FramingInput& request) {
  if (AnnouncedLength(request.connection, kMaxPostBody) <= kMaxPostBody) return std::nullopt;
  return BodyTooLarge();
}

// In the order they are checked; the first fault found is the answer.
constexpr std::optional<Answer> (*kFramingChecks[])(const FramingInput&) = {
    &RequestLineTooLong,     // 414
    &AnnouncedBodyTooLarge,  // 413, before the body is read
};

}  // namespace

std::optional<Answer> CheckFraming(const FramingInput& request) {
  for (const auto check : kFramingChecks) {
    if (std::optional<Answer> refusal = check(request)) return refusal;
  }
  return std::nullopt;
}

Answer BodyTooLarge() {
  return TextAnswer(MHD_HTTP_CONTENT_TOO_LARGE,
                    "request body is too large; at most " + std::to_string(kMaxPostBody) + " bytes are accepted");
}

}  // namespace service
