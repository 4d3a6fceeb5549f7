// The chart's pixels: the symbol scaled to whole-pixel modules, with its margin, centred on white.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "service/Answer.h"
#include "service/QrSymbol.h"

namespace service {

// A chart image kept as its distinct rows: every pixel row of the image is one of them.
struct ChartRaster {
  int width = 0, height = 0;  // pixels
  int module = 0;             // pixels per module side
  int left = 0, top = 0;      // where the symbol's margin starts
  // Distinct rows, each `width` bytes, 0 for black and 1 for white: row 0 is all white, row 1 + r is the
  // pixel row through module row r of the symbol.
  std::vector<std::uint8_t> rows;
  std::vector<int> rowOfLine;  // for each pixel row y, the distinct row it shows

  const std::uint8_t* Line(int y) const {
    return rows.data() + static_cast<std::size_t>(rowOfLine[static_cast<std::size_t>(y)]) * width;
  }
  int DistinctRows() const { return static_cast<int>(rows.size() / static_cast<std::size_t>(width)); }
};

// Lays `symbol` out on a width x height image with `margin` light modules on every side:
// module = floor(min(width, height) / (size + 2 * margin)); the pixels left over are split between the two
// sides, the smaller half left and top. A module of 0 pixels is a 400 Answer naming the smallest square
// image that would do. width and height are 1..1000.
std::variant<ChartRaster, Answer> LayOutChart(const QrSymbol& symbol, int width, int height, int margin);

}  // namespace service
