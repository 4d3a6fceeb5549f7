// LastForwardedClient on arbitrary X-Forwarded-For fields: never crashes, and gives a piece of the field's
// last entry, bounded, without the spaces and tabs around it and without a comma.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/http/ForwardedFor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view field(reinterpret_cast<const char*>(data), size);
  const std::string_view client = service::LastForwardedClient(field);
  if (client.empty()) return 0;
  const char* const fieldEnd = field.data() + field.size();
  if (client.data() < field.data() || client.data() + client.size() > fieldEnd) std::abort();
  if (client.size() > service::kMaxForwardedClient || client.find(',') != std::string_view::npos) std::abort();
  if (client.front() == ' ' || client.front() == '\t') std::abort();
  if (client.size() < service::kMaxForwardedClient && (client.back() == ' ' || client.back() == '\t')) std::abort();
  // It comes from the last entry: no comma follows it.
  const char* const clientEnd = client.data() + client.size();
  if (std::string_view(clientEnd, static_cast<std::size_t>(fieldEnd - clientEnd)).find(',') != std::string_view::npos)
    std::abort();
  return 0;
}
