/*
 * Makes a chart's entity tag and evaluates an If-None-Match field against it. ChartEntityTag
 * hashes the cache key, seeded by the renderer version. EvaluateIfNoneMatch scans the field one
 * element at a time; the first malformed element makes the whole field count as absent.
 */
#include "service/EntityTag.h"

#include <xxhash.h>

#include "service/render/RenderChart.h"

namespace service {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// etagc: '!' or '#' to '~', or a byte of 0x80 and above.
bool IsTagCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == 0x21 || (byte >= 0x23 && byte <= 0x7E) || byte >= 0x80;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string ChartEntityTag(std::string_view cacheKey) {
  // Computed once, on the first call, and shared by all later calls.
  static const XXH64_hash_t seed = [] {
    const std::string& version = RendererVersion();
    return XXH3_64bits(version.data(), version.size());
  }();
  XXH128_canonical_t canonical;
  // The canonical form gives the hash as big-endian bytes, so the hex text is the same on every
  // machine.
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_withSeed(cacheKey.data(), cacheKey.size(), seed));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag(1, '"');
  // 16 digest bytes give 32 hex digits, so the tag is 34 characters with its quotes.
  for (const unsigned char byte : canonical.digest) {
    tag += kHex[byte >> 4];
    tag += kHex[byte & 15];
  }
  tag += '"';
  return tag;
}

NoneMatch EvaluateIfNoneMatch(std::string_view field, std::string_view tag) {
  field = Trimmed(field);
  if (field.empty()) return NoneMatch::kAbsent;
  if (field == "*") return NoneMatch::kAny;
  // The opaque part of `tag`, for the weak comparison.
  const std::string_view opaque = tag.starts_with("W/") ? tag.substr(2) : tag;
  bool matched = false;
  std::size_t at = 0;
  const auto skipSpaces = [&] {
    while (at < field.size() && IsSpace(field[at])) ++at;
  };
  while (at < field.size()) {
    // One element: empty, or [W/] DQUOTE *etagc DQUOTE; a comma may stand inside the quotes.
    if (field[at] != ',') {
      // The W/ prefix is skipped, so W/"x" is compared as "x": the weak comparison.
      if (field.substr(at, 2) == "W/") at += 2;
      if (at >= field.size() || field[at] != '"') return NoneMatch::kAbsent;
      const std::size_t open = at++;
      while (at < field.size() && IsTagCharacter(field[at])) ++at;
      if (at >= field.size() || field[at] != '"') return NoneMatch::kAbsent;
      // Compared with the quotes included. For example, W/"ab", "cd" against tag "cd" matches on
      // the second element.
      matched = matched || field.substr(open, at + 1 - open) == opaque;
      ++at;
      skipSpaces();
      // After a tag, only a comma or the end of the field may follow.
      if (at < field.size() && field[at] != ',') return NoneMatch::kAbsent;
    }
    // At the end of the field this steps past its size, which ends the loop.
    ++at;  // the comma
    skipSpaces();
  }
  return matched ? NoneMatch::kMatch : NoneMatch::kNoMatch;
}

}  // namespace service
