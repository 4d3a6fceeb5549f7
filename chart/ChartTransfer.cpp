#include "chart/ChartTransfer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>

#include "base/Error.h"

namespace chart {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kReadPieceSize = 1L << 20;  // libcurl hands the body over in pieces of up to 1 MiB

struct CurlDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

std::string MiB(std::size_t bytes) {
  if (bytes % (std::size_t{1} << 20) == 0) {
    return std::to_string(bytes >> 20) + " MiB";
  }
  return std::to_string(bytes) + " bytes";
}

base::StreamError TooLarge(std::size_t maxBody) {
  return base::StreamError("The chart answer is too large: more than " + MiB(maxBody));
}

// libcurl takes 0 for "no limit"; a cap beyond what curl_off_t holds is none.
curl_off_t AnnouncedSizeLimit(std::size_t maxBody) {
  constexpr auto kLargest = static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max());
  return maxBody > kLargest ? 0 : static_cast<curl_off_t>(maxBody);
}

}  // namespace

// What the callbacks share during one transfer. The callbacks run inside libcurl's C frames, so no exception
// may leave them: a failure is kept in `error`, the transfer is stopped, and the error is rethrown by Finish.
// It lives on the heap, so that its address, which libcurl keeps, stays put when the transfer is moved.
struct ChartTransfer::State {
  State(std::string_view a, base::MemoryStream& s, const DownloadLimits& l)
      : address(a), stream(s), limits(l), sizeBefore(s.Size()) {}
  ~State() { CutPresize(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Grows the stream once to the announced body size, so a large answer is stored without the copies of
  // repeated growth. Best effort: when the stream cannot grow (its limit, or memory), the writes themselves
  // raise the error they would have raised anyway. A server that announces more than it sends costs at most
  // maxBody for the length of the transfer, what one that sends that much costs anyway; CutPresize takes the
  // unfilled tail off again.
  void Presize() noexcept {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK ||
        announced <= 0 || static_cast<std::uint64_t>(announced) > limits.maxBody) {
      return;
    }
    const std::size_t end = stream.Position() + static_cast<std::size_t>(announced);
    if (end <= stream.Size()) {
      return;
    }
    try {
      stream.SetSize(end);
      presized = true;
    } catch (...) {
      // Out of memory even for the StreamError's message: the writes will say so.
    }
  }

  // Takes off what the presize added and no byte filled: the stream ends where the body or its old bytes end.
  void CutPresize() noexcept {
    if (!presized) {
      return;
    }
    presized = false;
    const std::size_t size = std::max(sizeBefore, stream.Position());
    if (size < stream.Size()) {
      try {
        stream.SetSize(size);  // shrinking within the limit the grown size kept to: cannot fail
      } catch (const base::StreamError&) {
      }
    }
  }

  static std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& state = *static_cast<State*>(user);
    const std::size_t bytes = size * count;  // libcurl documents size as always 1
    try {
      if (bytes > state.limits.maxBody - state.received) {
        throw TooLarge(state.limits.maxBody);
      }
      if (state.received == 0) {
        state.Presize();
      }
      state.stream.WriteBuffer(data, bytes);
      state.received += bytes;
      state.lastProgress = Clock::now();
      return bytes;
    } catch (...) {
      state.error = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
  }

  // Header bytes count as signs of life for the stall clock, as body bytes do.
  static std::size_t SeeHeader(char*, std::size_t size, std::size_t count, void* user) noexcept {
    static_cast<State*>(user)->lastProgress = Clock::now();
    return size * count;
  }

  // The stall time-out. libcurl's own low-speed check compares an average over whole seconds with a limit,
  // so a trickle of one byte every few seconds would trip it and a silence right after a fast burst would be
  // noticed seconds late. This check measures exactly "no byte for stallTimeout": its clock starts when the
  // connection is made (the connect time-out covers the time before), or for a connection kept from an
  // earlier transfer, which has no connect time of its own, when the request goes out; it restarts with
  // every byte, of a header or of the body.
  // libcurl calls it at least about once a second while nothing moves, so a stalled transfer ends within
  // about a second after the time-out.
  static int CheckStall(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    auto& state = *static_cast<State*>(user);
    const Clock::time_point now = Clock::now();
    if (!state.connected) {
      curl_off_t connectedAt = 0;
      curl_off_t sentAt = 0;
      if ((curl_easy_getinfo(state.handle.get(), CURLINFO_CONNECT_TIME_T, &connectedAt) != CURLE_OK ||
           connectedAt == 0) &&
          (curl_easy_getinfo(state.handle.get(), CURLINFO_PRETRANSFER_TIME_T, &sentAt) != CURLE_OK || sentAt == 0)) {
        return 0;
      }
      state.connected = true;
      state.lastProgress = now;
    }
    return now - state.lastProgress > state.limits.stallTimeout ? 1 : 0;
  }

  // Sets every option of the transfer; false when libcurl refuses one. libcurl writes its reason for a failed
  // transfer into `reason`, which lives as long as the handle.
  bool Configure() {
    const auto ok = [](CURLcode code) { return code == CURLE_OK; };
    CURL* h = handle.get();
    // The proxy is libcurl's default: http_proxy, https_proxy and no_proxy from the environment. No
    // User-Agent is set, so none is sent; `headers` removes the Accept header libcurl adds on its own.
    return ok(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, reason)) &&
           ok(curl_easy_setopt(h, CURLOPT_URL, address.c_str())) &&
           ok(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L)) &&
           ok(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get())) &&
           ok(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https")) &&
           ok(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https")) &&
           ok(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L)) &&
           ok(curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.maxRedirects)) &&
           ok(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadPieceSize)) &&
           ok(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L)) &&
           ok(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()))) &&
           // A body announced as larger than the cap is refused before any of it is read.
           ok(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, AnnouncedSizeLimit(limits.maxBody))) &&
           ok(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &WriteBody)) &&
           ok(curl_easy_setopt(h, CURLOPT_WRITEDATA, this)) &&
           ok(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &SeeHeader)) &&
           ok(curl_easy_setopt(h, CURLOPT_HEADERDATA, this)) &&
           ok(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CheckStall)) &&
           ok(curl_easy_setopt(h, CURLOPT_XFERINFODATA, this)) &&
           ok(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  }

  // Why a transfer that libcurl ended with `code` failed: libcurl's detailed reason when it gave one, else
  // the text of the code. Our own stall check is the one callback that stops a transfer.
  std::string FailureReason(CURLcode code) const {
    if (code == CURLE_ABORTED_BY_CALLBACK) {
      return "No data arrived for " + std::to_string(limits.stallTimeout.count()) + " ms";
    }
    return reason[0] != '\0' ? std::string(reason) : std::string(curl_easy_strerror(code));
  }

  std::string address;
  base::MemoryStream& stream;
  const DownloadLimits& limits;
  std::size_t sizeBefore;
  std::size_t received = 0;
  bool presized = false;
  std::exception_ptr error;
  bool connected = false;
  Clock::time_point lastProgress = Clock::now();
  char reason[CURL_ERROR_SIZE] = {};
  CurlList headers{curl_slist_append(nullptr, "Accept:")};
  CurlHandle handle{curl_easy_init()};  // last, so that it goes first: nothing it points to has gone before
  bool ready = false;
};

ChartTransfer::ChartTransfer(std::string_view address, base::MemoryStream& stream, const DownloadLimits& limits)
    : state_(std::make_unique<State>(address, stream, limits)) {
  state_->ready = state_->handle && state_->headers && state_->Configure();
  if (state_->ready) stream.Seek(0);
}

ChartTransfer::~ChartTransfer() = default;
ChartTransfer::ChartTransfer(ChartTransfer&&) noexcept = default;
ChartTransfer& ChartTransfer::operator=(ChartTransfer&&) noexcept = default;

bool ChartTransfer::Ready() const noexcept { return state_ && state_->ready; }

CURL* ChartTransfer::Handle() const noexcept { return Ready() ? state_->handle.get() : nullptr; }

DownloadResult ChartTransfer::NotStarted() { return {false, "libcurl could not set up the transfer", 0, false}; }

DownloadResult ChartTransfer::Finish(CURLcode code) {
  State& state = *state_;
  state.CutPresize();
  if (state.error) {
    std::rethrow_exception(state.error);
  }
  if (code == CURLE_FILESIZE_EXCEEDED) {
    throw TooLarge(state.limits.maxBody);
  }
  long status = 0;
  if (curl_easy_getinfo(state.handle.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    status = 0;
  }
  if (code == CURLE_OK) {
    return {true, {}, static_cast<int>(status), false};
  }
  // Every other failure is a network failure: the stream keeps what arrived.
  long osError = 0;
  const bool refused = code == CURLE_COULDNT_CONNECT &&
                       curl_easy_getinfo(state.handle.get(), CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
                       osError == ECONNREFUSED;
  return {false, state.FailureReason(code), static_cast<int>(status), refused};
}

}  // namespace chart
