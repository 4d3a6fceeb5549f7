#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "base/MemoryStream.h"
#include "chart/ChartTransfer.h"
#include "chart/DownloadToStream.h"

namespace chart {

// Several chart downloads at once over one libcurl multi handle, kept for as long as the object lives: its
// connection cache keeps the connections to the service open from one download to the next (keep-alive),
// and at most maxConnections of them are open at once. Every download is a ChartTransfer, set up as the
// window's own download is.
//
// One thread uses an object; Wake alone may be called from any thread.
class ChartDownloads {
 public:
  // How one download ended: its tag, and its result, or the error its stream's writes raised
  // (base::StreamError, as DownloadToStream throws it).
  struct Ended {
    std::uint64_t tag = 0;
    DownloadResult result;
    std::exception_ptr error;
  };

  // maxConnections is at least 1. Check Ready().
  explicit ChartDownloads(int maxConnections, const DownloadLimits& limits = {});
  // Abandons the downloads under way.
  ~ChartDownloads();
  ChartDownloads(const ChartDownloads&) = delete;
  ChartDownloads& operator=(const ChartDownloads&) = delete;

  // False when libcurl could not be set up: no download can start.
  bool Ready() const noexcept;

  // Starts fetching `address` into `stream` (from its position 0, as DownloadToStream does), which must
  // live until the download has ended or been abandoned; `tag` comes back with it. False when libcurl could
  // not set the transfer up: nothing was started.
  bool Start(std::uint64_t tag, std::string_view address, base::MemoryStream& stream);

  // Moves the downloads on for up to `wait` and returns those that ended meanwhile: as soon as one has, or
  // when Wake is called, or when the time is up (then often none).
  std::vector<Ended> Run(std::chrono::milliseconds wait);

  // Makes a Run under way, or the next one, return at once.
  void Wake() noexcept;

  // The downloads started that have not ended.
  std::size_t Running() const noexcept { return transfers_.size(); }

  // Stops every download under way; none of them comes back from Run.
  void AbandonAll() noexcept;

 private:
  struct MultiDeleter {
    void operator()(void* multi) const noexcept;
  };

  DownloadLimits limits_;
  std::unique_ptr<void, MultiDeleter> multi_;  // a CURLM
  std::map<std::uint64_t, ChartTransfer> transfers_;
};

}  // namespace chart
