#include "service/HandleRequest.h"

#include <exception>
#include <memory>
#include <new>

#include "service/ChartQuery.h"
#include "service/EntityTag.h"
#include "service/RenderChart.h"

namespace service {
namespace {

Answer Rendered(const ChartQuery& query, const std::string& key, AnswerCache* cache) {
  if (!cache) return RenderChart(query);
  // Only images are kept: a 400 is found by the parser in microseconds or belongs to a client that is
  // getting its query wrong, and storing those would let junk push real charts out.
  if (auto stored = cache->Find(key)) return *stored;
  Answer answer = RenderChart(query);
  if (answer.status == 200) cache->Insert(key, std::make_shared<const Answer>(answer));
  return answer;
}

Answer NotModified(std::string tag) {
  Answer answer;
  answer.status = 304;
  answer.headers.emplace_back("ETag", std::move(tag));
  answer.headers.emplace_back("Cache-Control", kChartCacheControl);
  return answer;
}

// `conditional`: a GET or HEAD, whose answer is tagged and may be a 304.
Answer ConditionalChart(const ChartQuery& query, bool conditional, std::string_view ifNoneMatch,
                        AnswerCache* cache) {
  const std::string key = query.CacheKey();
  if (!conditional) return Rendered(query, key, cache);

  std::string tag = ChartEntityTag(key);
  switch (EvaluateIfNoneMatch(ifNoneMatch, tag)) {
    case NoneMatch::kMatch:
      return NotModified(std::move(tag));
    case NoneMatch::kAny:
      // "*" names no tag the client got from us, so the chart must be known to exist: planned, not drawn.
      if (std::holds_alternative<ChartPlan>(PlanChart(query))) return NotModified(std::move(tag));
      break;
    case NoneMatch::kAbsent:
    case NoneMatch::kNoMatch:
      break;
  }
  Answer answer = Rendered(query, key, cache);
  if (answer.status == 200) answer.headers.emplace_back("ETag", std::move(tag));
  return answer;
}

Answer ChartAnswer(std::string_view formEncoded, bool conditional, std::string_view ifNoneMatch,
                   AnswerCache* cache) {
  auto parsed = ParseChartQuery(formEncoded);
  if (auto* bad = std::get_if<Answer>(&parsed)) return std::move(*bad);
  const ChartQuery& query = std::get<ChartQuery>(parsed);
  Answer answer = ConditionalChart(query, conditional, ifNoneMatch, cache);
  answer.format = FormatName(query.format);
  return answer;
}

// `allowed` as the Allow header lists the methods, `said` as the message does.
Answer MethodNotAllowed(const char* allowed, const char* said) {
  Answer answer = TextAnswer(405, std::string("method not allowed; use ") + said);
  answer.headers.emplace_back("Allow", allowed);
  return answer;
}

Answer MetricsAnswer(const std::function<std::string()>& page) {
  Answer answer;
  answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
  answer.body = page();
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

Answer Dispatch(const ServiceRequest& request, const ServiceContext& context) {
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  if (request.path == "/chart") {
    if (get) return ChartAnswer(request.query, true, request.ifNoneMatch, context.cache);
    if (post) return ChartAnswer(request.body, false, {}, context.cache);
    return MethodNotAllowed("GET, HEAD, POST", "GET, HEAD or POST");
  }
  if (request.path == "/health") {
    // POST is answered too, so that the Allow header of a 405 holds for every path.
    if (get || post) return TextAnswer(200, "ok");
    return MethodNotAllowed("GET, HEAD, POST", "GET, HEAD or POST");
  }
  if (request.path == "/metrics" && context.metricsPage) {
    if (get) return MetricsAnswer(context.metricsPage);
    return MethodNotAllowed("GET, HEAD", "GET or HEAD");
  }
  return TextAnswer(404, "not found; the chart is at /chart and the health check at /health");
}

}  // namespace

Answer HandleRequest(const ServiceRequest& request, const ServiceContext& context) {
  try {
    return Dispatch(request, context);
  } catch (const std::bad_alloc&) {
    return TextAnswer(500, "internal error: out of memory");
  } catch (const std::exception& error) {
    return TextAnswer(500, "internal error: " + SafeEcho(error.what(), 200));
  } catch (...) {
    return TextAnswer(500, "internal error");
  }
}

}  // namespace service
