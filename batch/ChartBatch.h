#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/AnswerFormat.h"
#include "base/BuildSettings.h"
#include "base/ErrorCorrectionLevel.h"
#include "base/SaveFormat.h"
#include "batch/ChartList.h"
#include "chart/DownloadToStream.h"
#include "chart/RequestChart.h"
#include "imaging/Bitmap.h"
#include "imaging/ReadBackChart.h"

namespace batch {

// The most a row's data may hold, in UTF-16 units with a line break as two: the editor's limit.
inline constexpr std::size_t kMaxDataLength = chart::kMaxTextLength;

// How many charts a run has under way at once: requested, or being read back and written.
inline constexpr int kChartsInFlight = 4;

// What became of one row of a run.
enum class RowResult {
  Written,  // its chart is in its file; the read-back verdict says whether it scans as typed
  Failed,   // its chart could not be made or written: too long, refused by the service, no image, no room
  Skipped,  // a file of its name was there already and was kept
  NotMade,  // the run ended before it: cancelled, or the service stopped answering
};

struct RowOutcome {
  RowResult result = RowResult::NotMade;
  imaging::ReadBack readBack = imaging::ReadBack::NoSymbol;  // of a chart written
  std::string text;  // a written chart's read-back verdict; else a sentence that says what happened (UTF-8)
};

// How a run makes its charts: the service the window asks, and the size, level and format chosen.
struct BatchSettings {
  std::string serviceAddress = base::ChartServiceAddress;
  chart::DownloadLimits limits;  // of each download
  std::filesystem::path folder;  // where the charts and the record go
  std::uint16_t size = 300;      // the edge length of every chart
  base::ErrorCorrectionLevel level = base::ErrorCorrectionLevel::L;
  base::SaveFormat saveFormat = base::SaveFormat::Png;  // what each file is written as
  base::AnswerFormat fetched = base::AnswerFormat::Png;  // what that format asks the service for
  imaging::Rgb windowColour{255, 255, 255};              // fills a transparent GIF without a colour table
  int inFlight = kChartsInFlight;
};

// The charts a run makes: one for each row, into the file of the same place in fileNames (ChartFileNames),
// except where `keep` is true: that file is there already and stays as it is.
struct BatchPlan {
  std::vector<ListRow> rows;
  std::vector<std::string> fileNames;
  std::vector<bool> keep;  // empty: none is kept
};

// The places in fileNames whose name is taken in `folder` already: by a file, a link (even one that points
// nowhere) or a folder. Never follows a link.
std::vector<std::size_t> ExistingFiles(const std::filesystem::path& folder, const std::vector<std::string>& fileNames);

// Stops a run from another thread.
class BatchStop {
 public:
  // No chart is begun from now on; those under way are finished and written.
  void Cancel() noexcept {
    int running = 0;
    state_.compare_exchange_strong(running, 1);
  }
  // Those under way are dropped as well: for a window that goes. The record is still written.
  void Abandon() noexcept { state_.store(2); }
  bool Cancelled() const noexcept { return state_.load() >= 1; }
  bool Abandoned() const noexcept { return state_.load() >= 2; }

 private:
  std::atomic<int> state_{0};
};

// What a run came to.
struct BatchResult {
  std::vector<RowOutcome> outcomes;  // one for each row, in the rows' order
  bool cancelled = false;            // stopped by BatchStop
  // The download that found the service not answering (no connection, or no whole answer), which ended the
  // run; nothing when every request was answered.
  std::optional<chart::DownloadResult> serviceFailure;
  std::string manifestError;  // why the record could not be written; empty when it was

  std::size_t Count(RowResult result) const;
};

// Called on the run's thread each time a row is done (written, failed or skipped), with its place and outcome.
using RowDone = std::function<void(std::size_t row, const RowOutcome& outcome)>;

// Makes the plan's charts into settings.folder and then writes the record of the run there (kManifestName,
// ManifestCsv), also after a cancel or a service that stopped answering, so that it always says what was
// done. Blocks the calling thread for the whole run, which any thread may be.
//
// Every request is the window's (chart::ChartRequestAddress, at the settings' size, level and format), at
// most settings.inFlight at once over one libcurl multi handle (chart::ChartDownloads: keep-alive to the
// service); each answer is decoded as the window decodes it (imaging::ShowAnswer), read back
// (imaging::ReadBackChart) and written (imaging::SaveImageAs, replacing a link in the folder rather than
// following it), on a few threads of the run's own. A row longer than kMaxDataLength, an answer the service
// refused (its status is not 200: its sentence is the reason) or that is no image, and a file that cannot be
// written fail that row alone. A download that brings no whole answer ends the run: nothing more is begun.
BatchResult RunBatch(const BatchPlan& plan, const BatchSettings& settings, const BatchStop& stop,
                     const RowDone& rowDone = {});

}  // namespace batch
