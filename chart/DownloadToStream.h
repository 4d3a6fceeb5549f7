#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/MemoryStream.h"

namespace chart {

// The bounds of one download. The defaults are the program's; tests shorten them.
struct DownloadLimits {
  std::chrono::milliseconds connectTimeout{10'000};  // no connection within this: nothing arrives
  std::chrono::milliseconds stallTimeout{20'000};    // no byte for this long: ends like a break-off
  std::size_t maxBody = std::size_t{64} << 20;       // more than this: base::StreamError, "too large"
  long maxRedirects = 10;
};

// Fetches Address with an HTTP GET (http and https only, also on redirects; the proxy from the environment;
// no User-Agent or other added header) and appends the body to Stream from position 0, whatever the HTTP
// status. Network failures are not reported: Stream holds what arrived, nothing when no connection could be
// made, the bytes so far when the transfer broke off or stalled. A failed stream write (memory exhausted, or
// a body over limits.maxBody) throws base::StreamError after the transfer has been stopped.
void DownloadToStream(std::string_view Address, base::MemoryStream& Stream, const DownloadLimits& limits = {});

}  // namespace chart
