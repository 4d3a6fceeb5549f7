// One chart service request, from method, path, query and body to the answer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "service/Answer.h"
#include "service/AnswerCache.h"
#include "service/ServiceRequest.h"

namespace service {

// What HandleRequest answers with besides the request.
struct ServiceContext {
  AnswerCache* cache = nullptr;             // null: every chart is rendered; only 200 charts are stored
  std::function<std::string()> metricsPage;  // the text of GET /metrics; empty: /metrics is 404
};

// Dispatch: /health -> 200 "ok"; /chart with GET/HEAD -> the query; POST -> the body
// (application/x-www-form-urlencoded); /metrics with GET/HEAD -> the metrics page in the Prometheus text
// format; another method on a known path -> 405 with Allow (GET, HEAD, POST; GET, HEAD for /metrics); any
// other path -> 404. For HEAD the HTTP layer sends the headers (with Content-Length) and no body.
// A 200 chart answer to GET or HEAD carries its strong ETag (ChartEntityTag); a GET or HEAD whose
// If-None-Match lists that tag gets 304 with the ETag and Cache-Control and no body, decided before any
// rendering; "*" gets 304 when the chart can be made. A POST answer carries no tag, and If-None-Match is not
// read for it. Errors carry no tag.
// Never throws (an unexpected exception becomes a 500 with a line, and is a bug).
Answer HandleRequest(const ServiceRequest& request, const ServiceContext& context);

// HandleRequest in two steps, for a front that renders off its connection threads: every answer that needs no
// drawing (errors, 304s, cache hits, /health, /metrics) comes back at once; a chart that must be drawn comes back
// as a DeferredAnswer whose cost is EstimateRenderCost of its query and whose `make` draws it, stores it in the
// cache and gives what HandleRequest would have. `make` holds copies of what it needs besides context.cache,
// which must outlive it. Never throws, like HandleRequest.
std::variant<Answer, DeferredAnswer> PrepareAnswer(const ServiceRequest& request, const ServiceContext& context);

}  // namespace service
