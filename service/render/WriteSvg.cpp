#include "service/render/WriteSvg.h"

#include <cassert>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace service {
namespace {

void Append(std::string& out, int number) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

// Each run of dark modules in a row is a closed rectangle one module high, drawn clockwise so that the
// nonzero rule fills the union. After "z" the pen is back at the rectangle's corner, so every run after the
// first starts with a short relative move from the one before: a typical chart needs a few kilobytes.
void AppendRuns(std::string& out, const QrSymbol& symbol) {
  int penX = 0, penY = 0;
  bool first = true;
  for (int r = 0; r < symbol.size; ++r) {
    const std::uint8_t* dark = symbol.dark.data() + static_cast<std::size_t>(r) * symbol.size;
    for (int c = 0; c < symbol.size;) {
      if (!dark[c]) {
        ++c;
        continue;
      }
      int end = c;
      while (end < symbol.size && dark[end]) ++end;
      out += first ? 'M' : 'm';
      Append(out, first ? c : c - penX);
      out += ' ';
      Append(out, first ? r : r - penY);
      out += 'h';
      Append(out, end - c);
      out += "v1h-";
      Append(out, end - c);
      out += 'z';
      penX = c;
      penY = r;
      first = false;
      c = end;
    }
  }
}

}  // namespace

std::string WriteSvg(const QrSymbol& symbol, const ChartLayout& layout) {
  assert(symbol.size == layout.symbolSize);
  char head[400];
  const int length = std::snprintf(
      head, sizeof head,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n"
      "<rect width=\"%d\" height=\"%d\" fill=\"#fff\"/>\n"
      "<path transform=\"translate(%d %d) scale(%d)\" shape-rendering=\"crispEdges\" fill=\"#000\" d=\"",
      layout.width, layout.height, layout.width, layout.height, layout.width, layout.height, layout.symbolLeft,
      layout.symbolTop, layout.module);
  assert(length > 0 && static_cast<std::size_t>(length) < sizeof head);
  std::string out;
  // About one run for every two modules, some 12 bytes each.
  out.reserve(sizeof head + static_cast<std::size_t>(symbol.size) * static_cast<std::size_t>(symbol.size) * 6);
  out.append(head, static_cast<std::size_t>(length));
  AppendRuns(out, symbol);
  out += "\"/>\n</svg>\n";
  return out;
}

}  // namespace service
