// The chart answers' entity tags (ETag) and the If-None-Match condition that revalidates them.
#pragma once

#include <string>
#include <string_view>

namespace service {

// The strong entity tag of the chart whose ChartQuery::CacheKey() is `cacheKey`: a quoted 128-bit hash
// (xxHash XXH3, 32 lower-case hexadecimal digits) of the key, seeded with a hash of RendererVersion(). The key
// holds every field of the normalised query (size, level, margin, encoding, format, the data bytes exactly)
// and nothing of how it was written (key order, escapes, unknown keys, defaults left out), so every
// instance and every restart built on the same libraries gives the same tag for the same chart, and a
// renderer that would draw other bytes gives another.
std::string ChartEntityTag(std::string_view cacheKey);

// What an If-None-Match field says about a representation whose tag is `tag`.
enum class NoneMatch {
  kAbsent,   // the field is empty, or malformed (then it is ignored, as if absent)
  kNoMatch,  // a list of entity tags without `tag`
  kMatch,    // `tag` is in the list: weak comparison, so W/"x" matches "x"
  kAny,      // "*": any current representation matches
};

// Evaluates an If-None-Match field value: "*", or a comma-separated list of entity tags ("x", W/"x"), with
// optional spaces and tabs around the commas and empty elements, as several header lines joined by commas
// give. Any other text makes the whole field malformed.
NoneMatch EvaluateIfNoneMatch(std::string_view field, std::string_view tag);

}  // namespace service
