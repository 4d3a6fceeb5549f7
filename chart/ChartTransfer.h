#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/MemoryStream.h"
#include "chart/DownloadToStream.h"

namespace chart {

// One chart download as a libcurl transfer: an easy handle with every option a chart download has (http and
// https only, also on redirects; the environment's proxy; no User-Agent or other added header; the connect
// and stall time-outs; the body cap) and the callbacks that append the body to a stream. This is the one
// place those options are set: DownloadToStream performs one transfer on its own, ChartDownloads several at
// once over one multi handle.
class ChartTransfer {
 public:
  // Sets the transfer of `address` into `stream` up and moves the stream's position to its start; check
  // Ready(). `stream` and `limits` must outlive the transfer. Never throws but std::bad_alloc.
  ChartTransfer(std::string_view address, base::MemoryStream& stream, const DownloadLimits& limits);
  ~ChartTransfer();
  ChartTransfer(ChartTransfer&&) noexcept;
  ChartTransfer& operator=(ChartTransfer&&) noexcept;

  // False when libcurl gave no handle or refused an option: such a transfer must not be started, as one
  // without its protocols or time limits is not one to make.
  bool Ready() const noexcept;
  // The easy handle, for curl_easy_perform or a multi handle; null when not Ready().
  CURL* Handle() const noexcept;

  // How the transfer that libcurl ended with `code` went. Throws base::StreamError when a write of the body
  // failed (memory exhausted, or a body over the limits' cap), after libcurl has stopped the transfer;
  // every other failure is a network failure, said in the result, and the stream keeps what arrived.
  DownloadResult Finish(CURLcode code);

  // What a download that could not be set up comes to.
  static DownloadResult NotStarted();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace chart
