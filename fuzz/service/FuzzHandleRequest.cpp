// HandleRequest on arbitrary requests. The first byte picks the method and whether a cache is used; the
// rest is split at the first three zero bytes into path, query, body and If-None-Match. The request must
// never crash and gets only the statuses the chart service answers with (a 500 is a bug).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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
  const service::Answer answer = service::HandleRequest({method, path, query, body, ifNoneMatch}, context);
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
