// The answer to one chart request, without HTTP framing: what the HTTP front turns into a response.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace service {

struct Answer {
  int status = 200;
  std::string contentType;  // "image/png", "image/gif", "text/plain; charset=utf-8"
  std::string body;         // error bodies are one line ending in "\n"
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers: Cache-Control, Allow
};

// A text/plain; charset=utf-8 answer whose body is `line` followed by "\n". `line` must be one line:
// the caller makes sure it holds no line break (see SafeEcho in ChartQuery.h for bytes from a client).
Answer TextAnswer(int status, std::string line);

}  // namespace service
