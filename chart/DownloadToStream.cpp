#include "chart/DownloadToStream.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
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

// What the callbacks share during one transfer. The callbacks run inside libcurl's C frames, so no exception
// may leave them: a failure is kept in `error`, the transfer is stopped, and the error is rethrown once
// curl_easy_perform has returned.
struct Transfer {
  Transfer(base::MemoryStream& s, const DownloadLimits& l, CURL* h)
      : stream(s), limits(l), handle(h), sizeBefore(s.Size()) {}
  ~Transfer() { CutPresize(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Grows the stream once to the announced body size, so a large answer is stored without the copies of
  // repeated growth. Best effort: when the stream cannot grow (its limit, or memory), the writes themselves
  // raise the error they would have raised anyway. A server that announces more than it sends costs at most
  // maxBody for the length of the call, what one that sends that much costs anyway; CutPresize takes the
  // unfilled tail off again.
  void Presize() noexcept {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK || announced <= 0 ||
        static_cast<std::uint64_t>(announced) > limits.maxBody) {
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

  base::MemoryStream& stream;
  const DownloadLimits& limits;
  CURL* handle;
  std::size_t sizeBefore;
  std::size_t received = 0;
  bool presized = false;
  std::exception_ptr error;
  bool connected = false;
  Clock::time_point lastProgress = Clock::now();
};

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;  // libcurl documents size as always 1
  try {
    if (bytes > transfer.limits.maxBody - transfer.received) {
      throw TooLarge(transfer.limits.maxBody);
    }
    if (transfer.received == 0) {
      transfer.Presize();
    }
    transfer.stream.WriteBuffer(data, bytes);
    transfer.received += bytes;
    transfer.lastProgress = Clock::now();
    return bytes;
  } catch (...) {
    transfer.error = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

// Header bytes count as signs of life for the stall clock, as body bytes do.
std::size_t SeeHeader(char*, std::size_t size, std::size_t count, void* user) noexcept {
  static_cast<Transfer*>(user)->lastProgress = Clock::now();
  return size * count;
}

// The stall time-out. libcurl's own low-speed check compares an average over whole seconds with a limit, so
// a trickle of one byte every few seconds would trip it and a silence right after a fast burst would be
// noticed seconds late. This check measures exactly "no byte for stallTimeout": its clock starts when the
// connection is made (the connect time-out covers the time before) and restarts with every byte, of a header
// or of the body. libcurl calls it at least about once a second while nothing moves, so a stalled transfer
// ends within about a second after the time-out.
int CheckStall(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const Clock::time_point now = Clock::now();
  if (!transfer.connected) {
    curl_off_t connectTime = 0;
    if (curl_easy_getinfo(transfer.handle, CURLINFO_CONNECT_TIME_T, &connectTime) != CURLE_OK ||
        connectTime == 0) {
      return 0;
    }
    transfer.connected = true;
    transfer.lastProgress = now;
  }
  return now - transfer.lastProgress > transfer.limits.stallTimeout ? 1 : 0;
}

// libcurl takes 0 for "no limit"; a cap beyond what curl_off_t holds is none.
curl_off_t AnnouncedSizeLimit(std::size_t maxBody) {
  constexpr auto kLargest = static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max());
  return maxBody > kLargest ? 0 : static_cast<curl_off_t>(maxBody);
}

// Sets every option of the transfer; false when libcurl refuses one, and then nothing may be fetched: a
// transfer without its protocol or time limits is not one to start. libcurl writes its reason for a failed
// transfer into `reason`, which must hold CURL_ERROR_SIZE bytes and outlive the transfer.
bool Configure(CURL* handle, const std::string& address, curl_slist* headers, Transfer& transfer, char* reason) {
  const auto ok = [](CURLcode code) { return code == CURLE_OK; };
  // The proxy is libcurl's default: http_proxy, https_proxy and no_proxy from the environment. No
  // User-Agent is set, so none is sent; `headers` removes the Accept header libcurl adds on its own.
  return ok(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, reason)) &&
         ok(curl_easy_setopt(handle, CURLOPT_URL, address.c_str())) &&
         ok(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L)) &&
         ok(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers)) &&
         ok(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https")) &&
         ok(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https")) &&
         ok(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L)) &&
         ok(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, transfer.limits.maxRedirects)) &&
         ok(curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReadPieceSize)) &&
         ok(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L)) &&
         ok(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(transfer.limits.connectTimeout.count()))) &&
         // A body announced as larger than the cap is refused before any of it is read.
         ok(curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, AnnouncedSizeLimit(transfer.limits.maxBody))) &&
         ok(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteBody)) &&
         ok(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer)) &&
         ok(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &SeeHeader)) &&
         ok(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer)) &&
         ok(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CheckStall)) &&
         ok(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer)) &&
         ok(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
}

// Why a transfer that libcurl ended with `code` failed: libcurl's detailed reason when it gave one, else the
// text of the code. Our own stall check is the one callback that stops a transfer.
std::string FailureReason(CURLcode code, const char* reason, const DownloadLimits& limits) {
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    return "No data arrived for " + std::to_string(limits.stallTimeout.count()) + " ms";
  }
  return reason[0] != '\0' ? std::string(reason) : std::string(curl_easy_strerror(code));
}

}  // namespace

bool PrepareDownloads() {
  // libcurl's global set-up must run before the first handle and not twice at once; a function-local static
  // runs it exactly once, whichever thread gets here first, and makes the others wait for it.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

DownloadResult DownloadToStream(std::string_view Address, base::MemoryStream& Stream, const DownloadLimits& limits) {
  const auto notStarted = [] { return DownloadResult{false, "libcurl could not set up the transfer", 0, false}; };
  if (!PrepareDownloads()) {
    return notStarted();
  }
  char reason[CURL_ERROR_SIZE] = {};  // before the handle, so that it outlives it
  // A fresh handle for every call: no connection, DNS answer or cookie survives from one call to the next.
  const CurlHandle handle(curl_easy_init());
  const CurlList headers(curl_slist_append(nullptr, "Accept:"));
  if (!handle || !headers) {
    return notStarted();
  }
  const std::string address(Address);
  Transfer transfer(Stream, limits, handle.get());
  if (!Configure(handle.get(), address, headers.get(), transfer, reason)) {
    return notStarted();
  }

  Stream.Seek(0);
  const CURLcode result = curl_easy_perform(handle.get());
  transfer.CutPresize();
  if (transfer.error) {
    std::rethrow_exception(transfer.error);
  }
  if (result == CURLE_FILESIZE_EXCEEDED) {
    throw TooLarge(limits.maxBody);
  }
  long status = 0;
  if (curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    status = 0;
  }
  if (result == CURLE_OK) {
    return {true, {}, static_cast<int>(status), false};
  }
  // Every other failure is a network failure: the stream keeps what arrived.
  long osError = 0;
  const bool refused = result == CURLE_COULDNT_CONNECT &&
                       curl_easy_getinfo(handle.get(), CURLINFO_OS_ERRNO, &osError) == CURLE_OK &&
                       osError == ECONNREFUSED;
  return {false, FailureReason(result, reason, limits), static_cast<int>(status), refused};
}

}  // namespace chart
