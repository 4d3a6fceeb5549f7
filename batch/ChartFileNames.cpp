#include "batch/ChartFileNames.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <unordered_set>

#include "base/Utf8.h"
#include "batch/PlainText.h"

namespace batch {

namespace {

// The longest start of `text` (UTF-8) of at most `bytes` bytes that ends at a character's boundary.
std::string_view CutAtCharacter(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  // A continuation byte (10xxxxxx) at the cut belongs to the character before it: cut before that one.
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string Numbered(std::size_t place) {
  char name[32];
  std::snprintf(name, sizeof name, "qr-%04zu", place);
  return name;
}

}  // namespace

std::string SafeFileStem(std::string_view name) {
  // Blanks first, so that a tab at an end goes rather than becomes "_".
  const std::size_t from = name.find_first_not_of(" \t");
  if (from == std::string_view::npos) return {};
  name = name.substr(from, name.find_last_not_of(" \t") + 1 - from);
  std::string safe;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t start = at;
    const std::optional<char32_t> code = base::DecodeUtf8(name, at);
    if (!code || IsControl(*code) || *code == U'/' || *code == U'\\') {
      safe += '_';
    } else {
      safe.append(name.substr(start, at - start));
    }
  }
  const std::size_t first = safe.find_first_not_of(" .");
  if (first == std::string::npos) return {};
  return safe.substr(first);
}

std::vector<std::string> ChartFileNames(const std::vector<ListRow>& rows, std::string_view suffix) {
  const std::string dotSuffix = "." + std::string(suffix);
  std::vector<std::string> names;
  names.reserve(rows.size());
  std::unordered_set<std::string> taken;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string stem = SafeFileStem(rows[i].name);
    if (stem.empty()) stem = Numbered(i + 1);
    if (EndsWithNoCase(stem, dotSuffix) && stem.size() > dotSuffix.size()) stem.resize(stem.size() - dotSuffix.size());
    std::string name;
    for (std::size_t copy = 1;; ++copy) {
      const std::string mark = copy == 1 ? std::string() : "-" + std::to_string(copy);
      name = std::string(CutAtCharacter(stem, kMaxFileNameBytes - mark.size() - dotSuffix.size())) + mark + dotSuffix;
      if (taken.insert(name).second) break;
    }
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace batch
