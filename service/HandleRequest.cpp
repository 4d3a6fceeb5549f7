#include "service/HandleRequest.h"

#include <strings.h>

#include <exception>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "service/ChartQuery.h"
#include "service/EntityTag.h"
#include "service/render/RenderChart.h"
#include "service/render/RenderCost.h"

namespace service {
namespace {

using Prepared = std::variant<Answer, DeferredAnswer>;

static_assert(std::is_same_v<RenderCost, decltype(DeferredAnswer::cost)>);

Answer NotModified(std::string tag) {
  Answer answer;
  answer.status = 304;
  answer.headers.emplace_back("ETag", std::move(tag));
  answer.headers.emplace_back("Cache-Control", kChartCacheControl);
  return answer;
}

// A chart found in no cache yet: what drawing it takes, and what its answer carries besides the image.
struct ChartDrawing {
  ChartQuery query;
  std::string key;  // ChartQuery::CacheKey
  std::string tag;  // the ETag of a 200; empty for a POST
  AnswerCache* cache = nullptr;

  // Only images are kept: a 400 is found by the parser in microseconds or belongs to a client that is getting
  // its query wrong, and storing those would let junk push real charts out.
  Answer Draw() const {
    Answer answer = RenderChart(query);
    if (cache && answer.status == 200) cache->Insert(key, std::make_shared<const Answer>(answer));
    if (answer.status == 200 && !tag.empty()) answer.headers.emplace_back("ETag", tag);
    answer.format = FormatName(query.format);
    return answer;
  }
};

Answer Unexpected(const std::exception* error) {
  if (dynamic_cast<const std::bad_alloc*>(error) != nullptr) return TextAnswer(500, "internal error: out of memory");
  if (error != nullptr) return TextAnswer(500, "internal error: " + SafeEcho(error->what(), 200));
  return TextAnswer(500, "internal error");
}

// `conditional`: a GET or HEAD, whose answer is tagged and may be a 304.
Prepared ConditionalChart(ChartQuery query, bool conditional, std::string_view ifNoneMatch, AnswerCache* cache) {
  ChartDrawing drawing{std::move(query), {}, {}, cache};
  drawing.key = drawing.query.CacheKey();
  if (conditional) {
    drawing.tag = ChartEntityTag(drawing.key);
    switch (EvaluateIfNoneMatch(ifNoneMatch, drawing.tag)) {
      case NoneMatch::kMatch:
        return NotModified(std::move(drawing.tag));
      case NoneMatch::kAny:
        // "*" names no tag the client got from us, so the chart must be known to exist: planned, not drawn.
        if (std::holds_alternative<ChartPlan>(PlanChart(drawing.query))) return NotModified(std::move(drawing.tag));
        break;
      case NoneMatch::kAbsent:
      case NoneMatch::kNoMatch:
        break;
    }
  }
  if (cache) {
    if (auto stored = cache->Find(drawing.key)) {
      Answer answer = *stored;
      if (!drawing.tag.empty()) answer.headers.emplace_back("ETag", std::move(drawing.tag));
      return answer;
    }
  }
  const RenderCost cost = EstimateRenderCost(drawing.query);
  return DeferredAnswer{cost, [drawing = std::move(drawing)]() noexcept {
                          try {
                            return drawing.Draw();
                          } catch (const std::exception& error) {
                            return Unexpected(&error);
                          } catch (...) {
                            return Unexpected(nullptr);
                          }
                        }};
}

Prepared ChartAnswer(std::string_view formEncoded, bool conditional, std::string_view ifNoneMatch,
                     AnswerCache* cache) {
  auto parsed = ParseChartQuery(formEncoded);
  if (auto* bad = std::get_if<Answer>(&parsed)) return std::move(*bad);
  const ImageFormat format = std::get<ChartQuery>(parsed).format;
  Prepared prepared = ConditionalChart(std::move(std::get<ChartQuery>(parsed)), conditional, ifNoneMatch, cache);
  if (auto* answer = std::get_if<Answer>(&prepared)) answer->format = FormatName(format);
  return prepared;
}

// `allowed` as the Allow header lists the methods, `said` as the message does.
Answer MethodNotAllowed(const char* allowed, const char* said) {
  Answer answer = TextAnswer(405, std::string("method not allowed; use ") + said);
  answer.headers.emplace_back("Allow", allowed);
  return answer;
}

// A POST's body is read as a query is: form-encoded keys, so that a POST answers exactly what a GET with the
// same keys would. A multipart form (curl -F, an HTML form with enctype="multipart/form-data") is another
// format with a parser of its own, and no client of the chart contract needs it: it is refused with the way
// to send the same keys, rather than read as a form and answered "cht: missing".
bool IsMultipart(std::string_view contentType) {
  while (!contentType.empty() && (contentType.front() == ' ' || contentType.front() == '\t')) contentType.remove_prefix(1);
  constexpr std::string_view kMultipart = "multipart/";
  return contentType.size() >= kMultipart.size() &&
         strncasecmp(contentType.data(), kMultipart.data(), kMultipart.size()) == 0;
}

Answer MetricsAnswer(const std::function<std::string()>& page) {
  Answer answer;
  answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
  answer.body = page();
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

Prepared Dispatch(const ServiceRequest& request, const ServiceContext& context) {
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  if (request.path == "/chart") {
    if (get) return ChartAnswer(request.query, true, request.ifNoneMatch, context.cache);
    if (post && IsMultipart(request.contentType))
      return TextAnswer(415, "a multipart body is not read; send the keys as an application/x-www-form-urlencoded "
                             "body (curl --data-urlencode, not -F)");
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

std::variant<Answer, DeferredAnswer> PrepareAnswer(const ServiceRequest& request, const ServiceContext& context) {
  try {
    return Dispatch(request, context);
  } catch (const std::exception& error) {
    return Unexpected(&error);
  } catch (...) {
    return Unexpected(nullptr);
  }
}

Answer HandleRequest(const ServiceRequest& request, const ServiceContext& context) {
  Prepared prepared = PrepareAnswer(request, context);
  if (auto* deferred = std::get_if<DeferredAnswer>(&prepared)) return deferred->make();
  return std::move(std::get<Answer>(prepared));
}

}  // namespace service
