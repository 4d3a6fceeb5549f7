#include "service/HandleRequest.h"

#include <exception>
#include <memory>
#include <new>

#include "service/ChartQuery.h"
#include "service/RenderChart.h"

namespace service {
namespace {

Answer ChartAnswer(std::string_view formEncoded, AnswerCache* cache) {
  auto parsed = ParseChartQuery(formEncoded);
  if (auto* bad = std::get_if<Answer>(&parsed)) return std::move(*bad);
  const ChartQuery& query = std::get<ChartQuery>(parsed);
  if (!cache) return RenderChart(query);

  // Only images are kept: a 400 is found by the parser in microseconds or belongs to a client that is
  // getting its query wrong, and storing those would let junk push real charts out.
  const std::string key = query.CacheKey();
  if (auto stored = cache->Find(key)) return *stored;
  Answer answer = RenderChart(query);
  if (answer.status == 200) cache->Insert(key, std::make_shared<const Answer>(answer));
  return answer;
}

Answer MethodNotAllowed() {
  Answer answer = TextAnswer(405, "method not allowed; use GET, HEAD or POST");
  answer.headers.emplace_back("Allow", "GET, HEAD, POST");
  return answer;
}

Answer Dispatch(std::string_view method, std::string_view path, std::string_view query, std::string_view body,
                AnswerCache* cache) {
  const bool get = method == "GET" || method == "HEAD";
  const bool post = method == "POST";
  if (path == "/chart") {
    if (get) return ChartAnswer(query, cache);
    if (post) return ChartAnswer(body, cache);
    return MethodNotAllowed();
  }
  if (path == "/health") {
    // POST is answered too, so that the Allow header of a 405 holds for every path.
    if (get || post) return TextAnswer(200, "ok");
    return MethodNotAllowed();
  }
  return TextAnswer(404, "not found; the chart is at /chart and the health check at /health");
}

}  // namespace

Answer HandleRequest(std::string_view method, std::string_view path, std::string_view query,
                     std::string_view body, AnswerCache* cache) {
  try {
    return Dispatch(method, path, query, body, cache);
  } catch (const std::bad_alloc&) {
    return TextAnswer(500, "internal error: out of memory");
  } catch (const std::exception& error) {
    return TextAnswer(500, "internal error: " + SafeEcho(error.what(), 200));
  } catch (...) {
    return TextAnswer(500, "internal error");
  }
}

}  // namespace service
