// The chart's geometry and pixels: the symbol scaled to whole-pixel modules, with its margin, centred on white.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "service/Answer.h"
#include "service/render/QrSymbol.h"

namespace service {

// Where the symbol goes on a width x height image: what every image format draws alike.
struct ChartLayout {
  int width = 0, height = 0;          // pixels, each 1..1000
  int module = 0;                     // pixels per module side, at least 1
  int symbolLeft = 0, symbolTop = 0;  // the pixel where the symbol's first module starts (after the margin)
  int symbolSize = 0;                 // modules per side of the symbol, without the margin
};

// module = floor(min(width, height) / (symbolSize + 2 * margin)); the pixels left over are split between
// the two sides, the smaller half left and top, and the symbol starts `margin` modules inside. A module of 0
// pixels is a 400 Answer naming the smallest square image that would do. width and height are 1..1000,
// margin 0..100, symbolSize 21..177.
std::variant<ChartLayout, Answer> FitChart(int symbolSize, int width, int height, int margin);

// A chart image kept as its distinct rows: every pixel row of the image is one of them.
struct ChartRaster {
  int width = 0, height = 0;  // pixels
  // Distinct rows, each `width` bytes, 0 for black and 1 for white: row 0 is all white, row 1 + r is the
  // pixel row through module row r of the symbol.
  std::vector<std::uint8_t> rows;
  std::vector<int> rowOfLine;  // for each pixel row y, the distinct row it shows

  const std::uint8_t* Line(int y) const {
    return rows.data() + static_cast<std::size_t>(rowOfLine[static_cast<std::size_t>(y)]) * width;
  }
  int DistinctRows() const { return static_cast<int>(rows.size() / static_cast<std::size_t>(width)); }
};

// The pixels of `symbol` placed by `layout` (which FitChart made for a symbol of this size).
ChartRaster DrawChart(const QrSymbol& symbol, const ChartLayout& layout);

}  // namespace service
