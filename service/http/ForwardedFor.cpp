/*
 * Takes the last comma-separated entry of an X-Forwarded-For value, trims spaces and tabs around
 * it, and caps its length.
 */
#include "service/http/ForwardedFor.h"

namespace service {

std::string_view LastForwardedClient(std::string_view field) {
  const std::size_t comma = field.rfind(',');
  std::string_view entry = comma == std::string_view::npos ? field : field.substr(comma + 1);
  const std::size_t first = entry.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  entry.remove_prefix(first);
  entry.remove_suffix(entry.size() - 1 - entry.find_last_not_of(" \t"));
  return entry.substr(0, kMaxForwardedClient);
}

}  // namespace service
