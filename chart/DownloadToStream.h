#pragma once

#include <chrono>
#include <cstddef>
#include <string>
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

// Sets libcurl up for the process (with the TLS library under it, which reads its configuration: a few
// milliseconds) and says whether that worked. It runs once, whoever calls it first: DownloadToStream calls
// it itself, and a program may call it early from another thread, so that the set-up is done by the time
// of its first download. Safe to call from several threads at once.
bool PrepareDownloads();

// How a download ended. A network failure is no exception: the caller decides whether to tell the user.
struct DownloadResult {
  bool complete = false;  // the answer arrived whole, whatever its HTTP status
  std::string failure;    // when not complete, why not, in libcurl's words ("Failed to connect to ...")
  int status = 0;         // the HTTP status of the last answer that began to arrive; 0 when none did
  // Not complete because every address of the host refused the connection (ECONNREFUSED): nothing listens
  // on that port, as opposed to a host that cannot be found or does not answer.
  bool refused = false;
};

// Fetches Address with an HTTP GET (http and https only, also on redirects; the proxy from the environment;
// no User-Agent or other added header) and appends the body to Stream from position 0, whatever the HTTP
// status. Network failures raise nothing: Stream holds what arrived, nothing when no connection could be
// made, the bytes so far when the transfer broke off or stalled, and the result says what went wrong. A
// failed stream write (memory exhausted, or a body over limits.maxBody) throws base::StreamError after the
// transfer has been stopped.
DownloadResult DownloadToStream(std::string_view Address, base::MemoryStream& Stream,
                                const DownloadLimits& limits = {});

}  // namespace chart
