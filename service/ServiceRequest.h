// One request as the chart service's handler reads it, without HTTP framing: what the HTTP front gives
// HandleRequest and PrepareAnswer.
#pragma once

#include <string_view>

namespace service {

// The views belong to the caller and live as long as the handler's call.
struct ServiceRequest {
  std::string_view method;  // "GET", "HEAD", "POST" or any other
  std::string_view path;    // the decoded path, without the query
  // The raw query string after the first '?', exactly as the client sent it (not percent-decoded, a key
  // given twice still twice); may be empty.
  std::string_view query;
  std::string_view body;         // the raw POST body, already bounded to 64 KiB by the HTTP front
  std::string_view ifNoneMatch;  // the If-None-Match field, several lines joined by ", "; empty: none
};

}  // namespace service
