// ParseChartQuery on arbitrary bytes: whatever it accepts is within every range, and whatever it refuses
// gets one line of text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/ChartQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = service::ParseChartQuery(input);
  if (const auto* query = std::get_if<service::ChartQuery>(&parsed)) {
    const bool inRange = query->width >= 1 && query->width <= 1000 && query->height >= 1 &&
                         query->height <= 1000 && query->width * query->height <= 300000 && query->margin >= 0 &&
                         query->margin <= 100 && !query->data.empty() && query->data.size() <= size;
    if (!inRange) std::abort();
    // Parsing is a function of the query alone: the same bytes give the same key.
    const auto again = service::ParseChartQuery(input);
    if (std::get<service::ChartQuery>(again).CacheKey() != query->CacheKey()) std::abort();
  } else {
    const auto& answer = std::get<service::Answer>(parsed);
    const std::string& body = answer.body;
    if (answer.status != 400 || body.empty() || body.find('\n') != body.size() - 1 ||
        body.find('\r') != std::string::npos || body.find('\0') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
