/*
 * Fits a QR symbol onto an image of a given size and draws its pixels. FitChart picks the
 * whole-pixel module size and where the symbol starts, or gives a 400 Answer when not even one
 * pixel per module fits. DrawChart takes that layout, which must be for a symbol of the same size,
 * and stores each module row as one shared pixel row.
 */
#include "service/render/ChartRaster.h"

#include <algorithm>
#include <cassert>
#include <string>

namespace service {

std::variant<ChartLayout, Answer> FitChart(int symbolSize, int width, int height, int margin) {
  assert(width >= 1 && width <= 1000 && height >= 1 && height <= 1000);
  assert(margin >= 0 && margin <= 100 && symbolSize >= 21 && symbolSize <= 177);
  const int modules = symbolSize + 2 * margin;
  ChartLayout layout;
  layout.width = width;
  layout.height = height;
  layout.symbolSize = symbolSize;
  // For example, 200x300 with symbolSize 21 and margin 4 gives 29 modules and a 6-pixel module, an
  // extent of 174 pixels, symbolLeft (26/2)+24 = 37 and symbolTop (126/2)+24 = 87.
  layout.module = std::min(width, height) / modules;
  if (layout.module == 0) {
    const std::string need = std::to_string(modules);
    return TextAnswer(400, "chs: " + std::to_string(width) + "x" + std::to_string(height) +
                               " is too small for this data; it needs at least " + need + "x" + need);
  }
  const int extent = layout.module * modules;
  layout.symbolLeft = (width - extent) / 2 + layout.module * margin;
  layout.symbolTop = (height - extent) / 2 + layout.module * margin;
  return layout;
}

ChartRaster DrawChart(const QrSymbol& symbol, const ChartLayout& layout) {
  assert(symbol.size == layout.symbolSize);
  ChartRaster raster;
  raster.width = layout.width;
  raster.height = layout.height;
  const std::size_t w = static_cast<std::size_t>(layout.width);
  // Allocates size + 1 rows, all white. Row 0 is never drawn on, so it serves every margin and
  // leftover line.
  raster.rows.assign(w * static_cast<std::size_t>(symbol.size + 1), 1);
  for (int r = 0; r < symbol.size; ++r) {
    std::uint8_t* row = raster.rows.data() + w * static_cast<std::size_t>(r + 1);
    const std::uint8_t* dark = symbol.dark.data() + static_cast<std::size_t>(r) * symbol.size;
    for (int c = 0; c < symbol.size; ++c) {
      if (dark[c]) std::fill_n(row + layout.symbolLeft + c * layout.module, layout.module, std::uint8_t{0});
    }
  }
  // Lines above and below the symbol keep 0, the all-white row.
  raster.rowOfLine.assign(static_cast<std::size_t>(layout.height), 0);
  for (int r = 0; r < symbol.size; ++r) {
    const int y0 = layout.symbolTop + r * layout.module;
    std::fill_n(raster.rowOfLine.begin() + y0, layout.module, r + 1);
  }
  return raster;
}

}  // namespace service
