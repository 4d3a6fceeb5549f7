// The answer to one chart request, without HTTP framing: what the HTTP front turns into a response.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service {

struct Answer {
  int status = 200;
  std::string contentType;  // "image/png", "image/gif", "image/svg+xml", "text/plain; charset=utf-8"; "" for a 304
  std::string body;         // error bodies are one line ending in "\n"
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers: Cache-Control, ETag, Allow
  // For the metrics: the image format a chart query asked for ("png", "gif", "svg"), also on its 304 and on
  // the 400 of a chart that cannot be made; "none" for every other answer. Always a string literal.
  std::string_view format = "none";
};

// An answer that takes rendering, left for later: the HTTP front runs `make` on a render thread, in the order its
// scheduler picks by `cost` (a RenderCost, RenderCost.h: estimated microseconds, at least 1). `make` never throws
// and may be run on any thread, once.
struct DeferredAnswer {
  std::uint32_t cost = 1;
  std::function<Answer()> make;
};

// A text/plain; charset=utf-8 answer whose body is `line` followed by "\n". `line` must be one line:
// the caller makes sure it holds no line break (see SafeEcho in ChartQuery.h for bytes from a client).
Answer TextAnswer(int status, std::string line);

}  // namespace service
