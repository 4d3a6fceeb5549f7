/*
 * Lays a QR symbol out on an image in whole-pixel modules, centred on white, and keeps only the
 * image's distinct pixel rows. Row 0 is all white, and row 1 + r runs through module row r.
 * rowOfLine maps each image row to the row it shows, so Line can return any image row without a
 * full bitmap.
 */
#include "service/ChartRaster.h"

#include <algorithm>
#include <cassert>
#include <string>

namespace service {

std::variant<ChartRaster, Answer> LayOutChart(const QrSymbol& symbol, int width, int height, int margin) {
  assert(width >= 1 && width <= 1000 && height >= 1 && height <= 1000);
  const int modules = symbol.size + 2 * margin;
  ChartRaster raster;
  raster.width = width;
  raster.height = height;
  // Worked example: 100x80 with size 21 and margin 4 gives 29 modules and 80/29 = 2 pixels; extent
  // 58, left 21, top 11.
  raster.module = std::min(width, height) / modules;
  if (raster.module == 0) {
    const std::string need = std::to_string(modules);
    return TextAnswer(400, "chs: " + std::to_string(width) + "x" + std::to_string(height) +
                               " is too small for this data; it needs at least " + need + "x" + need);
  }
  const int extent = raster.module * modules;
  raster.left = (width - extent) / 2;
  raster.top = (height - extent) / 2;
  const int symbolLeft = raster.left + raster.module * margin;
  const int symbolTop = raster.top + raster.module * margin;

  const std::size_t w = static_cast<std::size_t>(width);
  // Every row starts white, so row 0 and all pixels outside dark modules need no further writes.
  raster.rows.assign(w * static_cast<std::size_t>(symbol.size + 1), 1);
  for (int r = 0; r < symbol.size; ++r) {
    std::uint8_t* row = raster.rows.data() + w * static_cast<std::size_t>(r + 1);
    const std::uint8_t* dark = symbol.dark.data() + static_cast<std::size_t>(r) * symbol.size;
    for (int c = 0; c < symbol.size; ++c) {
      if (dark[c]) std::fill_n(row + symbolLeft + c * raster.module, raster.module, std::uint8_t{0});
    }
  }
  // Pixel rows outside the symbol (margin, leftover) keep 0, the all-white row.
  raster.rowOfLine.assign(static_cast<std::size_t>(height), 0);
  for (int r = 0; r < symbol.size; ++r) {
    const int y0 = symbolTop + r * raster.module;
    std::fill_n(raster.rowOfLine.begin() + y0, raster.module, r + 1);
  }
  return raster;
}

}  // namespace service
