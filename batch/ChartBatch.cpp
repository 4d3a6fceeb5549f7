#include "batch/ChartBatch.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "base/MemoryStream.h"
#include "base/Utf8.h"
#include "batch/ChartManifest.h"
#include "batch/PlainText.h"
#include "chart/ChartDownloads.h"
#include "chart/RequestChart.h"
#include "chart/ToAnsi.h"
#include "imaging/GifImage.h"
#include "imaging/PngImage.h"
#include "imaging/SaveImageAs.h"
#include "imaging/ShowAnswer.h"
#include "imaging/WriteFileAtomically.h"

namespace batch {

namespace {

constexpr std::chrono::milliseconds kStopCheck{50};  // how soon a cancel is seen while downloads wait
constexpr std::size_t kLongestSentence = 300;       // of a refusal, in bytes

// The service's sentence in the body of an answer it refused: its first line, as plain text, at most
// kLongestSentence bytes; its status when it says nothing.
std::string ServiceSentence(const base::MemoryStream& answer, int status) {
  const std::string_view body(reinterpret_cast<const char*>(answer.Data()), std::min(answer.Size(), kLongestSentence));
  std::string sentence;
  for (std::size_t at = 0; at < body.size();) {
    const std::size_t start = at;
    const std::optional<char32_t> code = base::DecodeUtf8(body, at);
    if (code && (*code == U'\r' || *code == U'\n')) break;
    if (!code || IsControl(*code)) {
      sentence += ' ';  // also a character that the bound cut in two
    } else {
      sentence.append(body.substr(start, at - start));
    }
  }
  const std::size_t first = sentence.find_first_not_of(' ');
  if (first == std::string::npos) return "it answered " + std::to_string(status) + " with no reason";
  return sentence.substr(first, sentence.find_last_not_of(' ') + 1 - first);
}

// What follows a chart's download, on a worker thread: the answer decoded as the window decodes it, read
// back, and written.
RowOutcome MakeChart(const ListRow& row, const std::string& fileName, base::MemoryStream& answer, int status,
                     const BatchSettings& settings) {
  if (status != 200) {
    return {RowResult::Failed, imaging::ReadBack::NoSymbol,
            "Not made: the chart service refused it: " + ServiceSentence(answer, status)};
  }
  if (answer.Empty()) {
    return {RowResult::Failed, imaging::ReadBack::NoSymbol, "Not made: the chart service sent no image."};
  }
  imaging::PngImage png;
  imaging::GifImage gif;
  imaging::Picture display;
  try {
    imaging::ShowAnswer(answer, settings.fetched, png, gif, display, settings.windowColour);
  } catch (const std::exception& error) {
    return {RowResult::Failed, imaging::ReadBack::NoSymbol,
            std::string("Not made: the chart service's answer is no chart: ") + error.what()};
  }
  const imaging::Bitmap* shown = display.Get();
  const imaging::ReadBackVerdict verdict =
      imaging::ReadBackChart(shown != nullptr ? *shown : imaging::Bitmap(), chart::ChartData(row.data));
  try {
    imaging::SaveImageAs(settings.folder / fileName, settings.saveFormat, png, gif, display,
                         imaging::LinkAtPath::Replace);
  } catch (const std::exception& error) {
    return {RowResult::Failed, verdict.kind, std::string("Not written: ") + error.what()};
  }
  return {RowResult::Written, verdict.kind, verdict.text};
}

// The few threads that make the charts whose answers have come, so that reading back and writing (its wait
// for the disk above all) overlap with each other and with the downloads. A job done is handed back through
// TakeDone, and the downloads are woken to take it.
class ChartMakers {
 public:
  using Job = std::function<RowOutcome()>;

  ChartMakers(std::size_t count, chart::ChartDownloads& downloads) : downloads_(downloads) {
    try {
      for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No more threads to be had: those there are do the work, or Submit does it itself.
    }
  }
  ~ChartMakers() { Join(); }
  ChartMakers(const ChartMakers&) = delete;
  ChartMakers& operator=(const ChartMakers&) = delete;

  void Submit(std::size_t row, Job job) {
    if (threads_.empty()) {
      Finish(row, job);
      return;
    }
    {
      const std::lock_guard lock(mutex_);
      jobs_.emplace_back(row, std::move(job));
    }
    wake_.notify_one();
  }

  // Forgets the jobs not yet begun.
  void Drop() {
    const std::lock_guard lock(mutex_);
    jobs_.clear();
  }

  // Does the jobs left and ends the threads.
  void Join() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  std::vector<std::pair<std::size_t, RowOutcome>> TakeDone() {
    const std::lock_guard lock(mutex_);
    return std::exchange(done_, {});
  }

 private:
  void Work() {
    for (;;) {
      std::pair<std::size_t, Job> next;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        next = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Finish(next.first, next.second);
    }
  }

  void Finish(std::size_t row, const Job& job) {
    RowOutcome outcome;
    try {
      outcome = job();
    } catch (const std::bad_alloc&) {
      outcome = {RowResult::Failed, imaging::ReadBack::NoSymbol, "Not made: out of memory."};
    }
    {
      const std::lock_guard lock(mutex_);
      done_.emplace_back(row, std::move(outcome));
    }
    downloads_.Wake();
  }

  chart::ChartDownloads& downloads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::size_t, Job>> jobs_;
  std::vector<std::pair<std::size_t, RowOutcome>> done_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// A chart under way: its answer's bytes, from the request until its file is written.
struct InFlight {
  base::MemoryStream answer;
};

RowOutcome TooLong(const ListRow& row) {
  return {RowResult::Failed, imaging::ReadBack::NoSymbol,
          "Not made: its data is " + std::to_string(row.data.size()) + " characters long, and a chart holds at most " +
              std::to_string(kMaxDataLength) + "."};
}

void WriteManifest(const BatchPlan& plan, const BatchSettings& settings, BatchResult& result) {
  try {
    std::vector<ManifestLine> lines;
    lines.reserve(plan.rows.size());
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
      lines.push_back({plan.fileNames[i], plan.rows[i].line, chart::ToAnsi(plan.rows[i].data), result.outcomes[i].text});
    }
    const std::string csv = ManifestCsv(lines);
    imaging::WriteFileAtomically(settings.folder / kManifestName,
                                 {reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()},
                                 imaging::LinkAtPath::Replace);
  } catch (const std::exception& error) {
    result.manifestError = error.what();
  }
}

}  // namespace

std::size_t BatchResult::Count(RowResult kind) const {
  return static_cast<std::size_t>(
      std::count_if(outcomes.begin(), outcomes.end(), [kind](const RowOutcome& outcome) { return outcome.result == kind; }));
}

std::vector<std::size_t> ExistingFiles(const std::filesystem::path& folder, const std::vector<std::string>& fileNames) {
  std::vector<std::size_t> existing;
  for (std::size_t i = 0; i < fileNames.size(); ++i) {
    struct stat info {};
    if (::lstat((folder / fileNames[i]).c_str(), &info) == 0) existing.push_back(i);
  }
  return existing;
}

BatchResult RunBatch(const BatchPlan& plan, const BatchSettings& settings, const BatchStop& stop,
                     const RowDone& rowDone) {
  const std::size_t count = plan.rows.size();
  BatchResult result;
  result.outcomes.resize(count);
  std::vector<bool> done(count, false);
  const auto record = [&](std::size_t row, RowOutcome outcome) {
    result.outcomes[row] = std::move(outcome);
    done[row] = true;
    if (rowDone) rowDone(row, result.outcomes[row]);
  };

  const std::size_t most = static_cast<std::size_t>(std::max(1, settings.inFlight));
  // In this order, so that they go in the other: the makers first, then the downloads, then what both use.
  std::map<std::size_t, std::unique_ptr<InFlight>> inFlight;
  chart::ChartDownloads downloads(static_cast<int>(most), settings.limits);
  ChartMakers makers(std::min(most, count), downloads);
  if (!downloads.Ready()) result.serviceFailure = chart::ChartTransfer::NotStarted();

  std::size_t next = 0;
  bool stopping = result.serviceFailure.has_value();
  while (!stop.Abandoned()) {
    stopping = stopping || stop.Cancelled();
    while (!stopping && inFlight.size() < most && next < count) {
      const std::size_t row = next++;
      if (!plan.keep.empty() && plan.keep[row]) {
        record(row, {RowResult::Skipped, imaging::ReadBack::NoSymbol, "Skipped: a file of this name was there already."});
        continue;
      }
      const ListRow& list = plan.rows[row];
      if (list.data.size() > kMaxDataLength) {
        record(row, TooLong(list));
        continue;
      }
      auto chart = std::make_unique<InFlight>();
      const std::string address = chart::ChartRequestAddress(settings.size, settings.size, settings.level, list.data,
                                                             settings.fetched, settings.serviceAddress);
      if (!downloads.Start(row, address, chart->answer)) {
        result.serviceFailure = chart::ChartTransfer::NotStarted();
        stopping = true;
        --next;
        break;
      }
      inFlight.emplace(row, std::move(chart));
    }
    if (inFlight.empty()) break;

    for (chart::ChartDownloads::Ended& end : downloads.Run(kStopCheck)) {
      const std::size_t row = end.tag;
      if (end.error) {
        std::string why = "Not made: ";
        try {
          std::rethrow_exception(end.error);
        } catch (const std::exception& error) {
          why += error.what();
        }
        inFlight.erase(row);
        record(row, {RowResult::Failed, imaging::ReadBack::NoSymbol, why + "."});
      } else if (!end.result.complete) {
        if (!result.serviceFailure) result.serviceFailure = end.result;
        stopping = true;
        inFlight.erase(row);
      } else {
        InFlight* chart = inFlight.at(row).get();
        makers.Submit(row, [&plan, &settings, row, chart, status = end.result.status] {
          return MakeChart(plan.rows[row], plan.fileNames[row], chart->answer, status, settings);
        });
      }
    }
    for (auto& [row, outcome] : makers.TakeDone()) {
      inFlight.erase(row);
      record(row, std::move(outcome));
    }
  }

  // A window that goes leaves the charts under way: those being written are finished, the rest are not made.
  if (stop.Abandoned()) {
    downloads.AbandonAll();
    makers.Drop();
  }
  makers.Join();
  for (auto& [row, outcome] : makers.TakeDone()) record(row, std::move(outcome));
  result.cancelled = stop.Cancelled();
  const std::string notMade = result.serviceFailure
                                  ? "Not made: the chart service stopped answering (" + result.serviceFailure->failure + ")."
                                  : std::string("Not made: the run was cancelled.");
  for (std::size_t row = 0; row < count; ++row) {
    if (!done[row]) result.outcomes[row] = {RowResult::NotMade, imaging::ReadBack::NoSymbol, notMade};
  }
  WriteManifest(plan, settings, result);
  return result;
}

}  // namespace batch
