// The access log's line format.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace service {

// One finished (or abandoned) request, for the access log.
struct AccessRecord {
  std::chrono::system_clock::time_point time;  // when its request line had arrived
  std::string peer;                            // "127.0.0.1:40312", "[::1]:40312"
  std::string method;                          // empty when the request never got past its request line
  std::string target;                          // the request target exactly as sent
  int status = 0;                              // 0: no answer was sent (dropped or broken off)
  std::size_t bytes = 0;                       // body bytes of the answer (0 for HEAD)
  std::chrono::microseconds elapsed{0};        // from the request line to the end of the answer
};

inline constexpr std::size_t kLoggedTargetLimit = 256;  // longer targets are cut, with "..." after them

// One line, ending in "\n", with space-separated fields:
//   2026-12-16T01:02:03.456Z 127.0.0.1:40312 GET /chart?chs=300x300&cht=qr&chl=Hi 200 587 1234us
// The time is UTC with milliseconds; the status is "-" when no answer was sent. Client bytes (method and
// target) are cut to kLoggedTargetLimit bytes, and every byte outside printable ASCII, the space and the
// backslash are written as \xHH, so a request can neither forge log lines nor send control codes to a
// terminal. An empty method is written "-".
std::string FormatAccessLogLine(const AccessRecord& record);

}  // namespace service
