// HandleRequest on arbitrary requests. The first byte picks the method, whether a cache is used, whether
// the request goes through PrepareAnswer as the HTTP front with a render pool takes it (an answer now, or a
// chart left for a render thread, drawn afterwards) and whether a POST says its body is a multipart form
// (which only a 415 may answer); the rest is split at the first three zero bytes into
// path, query, body and If-None-Match. The request must never crash and gets only the statuses the chart
// service answers with (a 500 is a bug); a chart left for later is a GET, HEAD or POST of /chart with a cost.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "service/HandleRequest.h"

namespace {

std::string_view Next(std::string_view& rest) {
  const std::size_t end = rest.find('\0');
  const std::string_view part = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static service::AnswerCache cache(1 << 20);
  constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "PUT", "OPTIONS", "get", "", "DELETE"};
  const std::string_view method = kMethods[data[0] & 7];
  service::AnswerCache* const useCache = (data[0] & 8) ? &cache : nullptr;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view path = Next(rest);
  const std::string_view query = Next(rest);
  const std::string_view body = Next(rest);
  const std::string_view ifNoneMatch = rest;

  service::ServiceContext context;
  context.cache = useCache;
  context.metricsPage = [] { return std::string("# metrics\n"); };
  const bool multipart = (data[0] & 32) != 0;
  const std::string_view contentType = multipart ? "Multipart/form-data; boundary=b" : "";
  const service::ServiceRequest request{method, path, query, body, ifNoneMatch, contentType};
  service::Answer answer;
  if (data[0] & 16) {
    std::variant<service::Answer, service::DeferredAnswer> prepared = service::PrepareAnswer(request, context);
    if (auto* deferred = std::get_if<service::DeferredAnswer>(&prepared)) {
      const bool chart = path == "/chart" && (method == "GET" || method == "HEAD" || method == "POST");
      if (!chart || deferred->cost == 0 || !deferred->make) std::abort();
      answer = deferred->make();
    } else {
      answer = std::move(std::get<service::Answer>(prepared));
    }
  } else {
    answer = service::HandleRequest(request, context);
  }
  const auto tagged = [&answer] {
    for (const auto& [name, value] : answer.headers) {
      if (name == "ETag") return true;
    }
    return false;
  };
  switch (answer.status) {
    case 200:
      if (answer.contentType.empty() || answer.body.empty()) std::abort();
      break;
    case 304:
      if (!answer.body.empty() || !tagged() || method == "POST") std::abort();
      break;
    case 415:
      if (!multipart || method != "POST" || path != "/chart") std::abort();
      [[fallthrough]];
    case 400:
    case 404:
    case 405:
      if (answer.body.empty() || answer.body.find('\n') != answer.body.size() - 1 || tagged()) std::abort();
      break;
    default:
      std::abort();
  }
  return 0;
}
