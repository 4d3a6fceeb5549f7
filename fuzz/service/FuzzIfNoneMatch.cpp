// EvaluateIfNoneMatch on arbitrary If-None-Match fields, against a chart's real tag and against the field's
// own first entity tag. A match must name the tag; a field that is one tag alone must match it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/EntityTag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view field(reinterpret_cast<const char*>(data), size);
  static const std::string chartTag = service::ChartEntityTag("300x300|L|4|UTF-8|png|fuzz");
  const auto check = [&field](std::string_view tag) {
    const service::NoneMatch result = service::EvaluateIfNoneMatch(field, tag);
    const std::string_view opaque = tag.starts_with("W/") ? tag.substr(2) : tag;
    if (result == service::NoneMatch::kMatch && field.find(opaque) == std::string_view::npos) std::abort();
  };
  check(chartTag);
  // The first quoted run of the field, as a tag of its own.
  const std::size_t open = field.find('"');
  const std::size_t close = open == std::string_view::npos ? open : field.find('"', open + 1);
  if (close != std::string_view::npos) {
    const std::string_view tag = field.substr(open, close + 1 - open);
    check(tag);
    bool wellFormed = true;
    for (const char c : tag.substr(1, tag.size() - 2)) {
      const auto byte = static_cast<unsigned char>(c);
      wellFormed = wellFormed && (byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80);
    }
    if (wellFormed && service::EvaluateIfNoneMatch(tag, tag) != service::NoneMatch::kMatch) std::abort();
  }
  return 0;
}
