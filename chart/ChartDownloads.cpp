/*
 * Runs chart downloads side by side on one libcurl multi handle. The constructor sets the
 * connection caps. Start registers a ChartTransfer under its tag and adds its easy handle to the
 * multi. Run drives the transfers, collects each finished handle by the tag stored on it, and
 * turns it into an Ended through Finish. transfers_ owns each transfer until it ends or AbandonAll
 * drops it, so the map and the multi handle must stay in step. A failed set-up leaves multi_ null,
 * and every other method then does nothing.
 */
#include "chart/ChartDownloads.h"

#include <curl/curl.h>

#include <climits>
#include <utility>

namespace chart {

namespace {

CURLM* Multi(void* multi) { return static_cast<CURLM*>(multi); }

}  // namespace

void ChartDownloads::MultiDeleter::operator()(void* multi) const noexcept { curl_multi_cleanup(Multi(multi)); }

ChartDownloads::ChartDownloads(int maxConnections, const DownloadLimits& limits) : limits_(limits) {
  // libcurl's global set-up must have run before any handle exists; if it fails, the object stays
  // not Ready.
  if (!PrepareDownloads()) return;
  std::unique_ptr<void, MultiDeleter> multi(curl_multi_init());
  if (!multi) return;
  // A cap below 1, such as 0 or -3, becomes 1, so at least one connection may open.
  const long connections = maxConnections < 1 ? 1L : static_cast<long>(maxConnections);
  // Both caps: the total for every host, the host's own for the one service the downloads go to.
  if (curl_multi_setopt(Multi(multi.get()), CURLMOPT_MAX_TOTAL_CONNECTIONS, connections) != CURLM_OK ||
      curl_multi_setopt(Multi(multi.get()), CURLMOPT_MAX_HOST_CONNECTIONS, connections) != CURLM_OK) {
    // The local unique_ptr frees the multi handle on return and multi_ stays null, so Ready() is
    // false.
    return;
  }
  multi_ = std::move(multi);
}

ChartDownloads::~ChartDownloads() { AbandonAll(); }

bool ChartDownloads::Ready() const noexcept { return multi_ != nullptr; }

bool ChartDownloads::Start(std::uint64_t tag, std::string_view address, base::MemoryStream& stream) {
  // A tag already in use is refused, since Run finds a transfer by its tag alone.
  if (!multi_ || transfers_.contains(tag)) return false;
  ChartTransfer transfer(address, stream, limits_);
  if (!transfer.Ready()) return false;
  CURL* handle = transfer.Handle();
  // The tag rides on the handle, so that an ended transfer finds its own again.
  if (curl_easy_setopt(handle, CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<std::uintptr_t>(tag))) !=
      CURLE_OK) {
    return false;
  }
  const auto [at, added] = transfers_.emplace(tag, std::move(transfer));
  if (curl_multi_add_handle(Multi(multi_.get()), handle) != CURLM_OK) {
    // Erasing the transfer also frees its easy handle, which the multi never took.
    transfers_.erase(at);
    return false;
  }
  return added;
}

std::vector<ChartDownloads::Ended> ChartDownloads::Run(std::chrono::milliseconds wait) {
  std::vector<Ended> ended;
  if (!multi_) return ended;
  CURLM* multi = Multi(multi_.get());
  int running = 0;
  curl_multi_perform(multi, &running);
  // With no transfer and no wait there is nothing to wait for, so the poll is skipped.
  if (!transfers_.empty() || wait.count() > 0) {
    // The wait is clipped to INT_MAX milliseconds, the most the int timeout of curl_multi_poll
    // holds.
    const auto timeout = static_cast<int>(std::min<long long>(wait.count(), INT_MAX));
    // curl_multi_poll, not _wait: it returns at once for Wake, and sleeps its time out when nothing runs.
    curl_multi_poll(multi, nullptr, 0, timeout, nullptr);
    curl_multi_perform(multi, &running);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* handle = message->easy_handle;
    const CURLcode code = message->data.result;
    void* tagged = nullptr;
    curl_easy_getinfo(handle, CURLINFO_PRIVATE, &tagged);
    const auto tag = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(tagged));
    // The handle leaves the multi before its transfer is erased, so the multi never holds a freed
    // handle.
    curl_multi_remove_handle(multi, handle);
    const auto found = transfers_.find(tag);
    if (found == transfers_.end()) continue;
    Ended end;
    end.tag = tag;
    // A write error rethrown by Finish is carried in Ended.error rather than thrown, so the other
    // ended transfers are still collected.
    try {
      end.result = found->second.Finish(code);
    } catch (...) {
      end.error = std::current_exception();
    }
    transfers_.erase(found);
    ended.push_back(std::move(end));
  }
  return ended;
}

void ChartDownloads::Wake() noexcept {
  if (multi_) curl_multi_wakeup(Multi(multi_.get()));
}

void ChartDownloads::AbandonAll() noexcept {
  if (multi_) {
    // Each handle leaves the multi before clear() frees it with its transfer.
    for (auto& [tag, transfer] : transfers_) curl_multi_remove_handle(Multi(multi_.get()), transfer.Handle());
  }
  transfers_.clear();
}

}  // namespace chart
