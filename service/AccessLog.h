// The access log's line format.
#pragma once

#include <cstddef>
#include <string>

#include "service/HttpServer.h"

namespace service {

inline constexpr std::size_t kLoggedTargetLimit = 256;  // longer targets are cut, with "..." after them

// One line, ending in "\n", with space-separated fields:
//   2026-12-16T01:02:03.456Z 127.0.0.1:40312 GET /chart?chs=300x300&cht=qr&chl=Hi 200 587 1234us
// The time is UTC with milliseconds; the status is "-" when no answer was sent. Client bytes (method and
// target) are cut to kLoggedTargetLimit bytes, and every byte outside printable ASCII, the space and the
// backslash are written as \xHH, so a request can neither forge log lines nor send control codes to a
// terminal. An empty method is written "-".
std::string FormatAccessLogLine(const AccessRecord& record);

}  // namespace service
