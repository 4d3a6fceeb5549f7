#include "service/ChartQuery.h"

namespace service {

std::string ChartQuery::CacheKey() const { return data; }

std::variant<ChartQuery, Answer> ParseChartQuery(std::string_view) {
  return TextAnswer(400, "cht: missing; it must be qr");
}

std::string SafeEcho(std::string_view bytes, std::size_t limit) {
  return std::string(bytes.substr(0, limit));
}

}  // namespace service
