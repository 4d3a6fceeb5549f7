// One chart service request, from method, path, query and body to the answer.
#pragma once

#include <string_view>

#include "service/Answer.h"
#include "service/AnswerCache.h"

namespace service {

// One whole request, without HTTP framing. method "GET"/"HEAD"/"POST"/others; path without the query;
// query = the raw query string after '?' (may be empty); body = the raw POST body (already bounded to
// 64 KiB by the HTTP layer).
// Dispatch: /health -> 200 "ok"; /chart with GET/HEAD -> the query; POST -> the body
// (application/x-www-form-urlencoded); another method on a known path -> 405 with Allow: GET, HEAD, POST;
// any other path -> 404. For HEAD the HTTP layer sends the headers (with Content-Length) and no body.
// cache may be null; only 200 chart answers are stored in it.
// Never throws (an unexpected exception becomes a 500 with a line, and is a bug).
Answer HandleRequest(std::string_view method, std::string_view path, std::string_view query,
                     std::string_view body, AnswerCache* cache);

}  // namespace service
