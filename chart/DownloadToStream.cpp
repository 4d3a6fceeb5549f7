#include "chart/DownloadToStream.h"

#include <curl/curl.h>

#include "chart/ChartTransfer.h"

namespace chart {

bool PrepareDownloads() {
  // libcurl's global set-up must run before the first handle and not twice at once; a function-local static
  // runs it exactly once, whichever thread gets here first, and makes the others wait for it.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

DownloadResult DownloadToStream(std::string_view Address, base::MemoryStream& Stream, const DownloadLimits& limits) {
  if (!PrepareDownloads()) {
    return ChartTransfer::NotStarted();
  }
  // A fresh handle for every call: no connection, DNS answer or cookie survives from one call to the next.
  ChartTransfer transfer(Address, Stream, limits);
  if (!transfer.Ready()) {
    return ChartTransfer::NotStarted();
  }
  return transfer.Finish(curl_easy_perform(transfer.Handle()));
}

}  // namespace chart
