// The PNG writer for chart rasters, into memory.
#pragma once

#include <string>

#include "service/render/ChartRaster.h"

namespace service {

// How the image data is compressed and where libpng's working memory comes from. The defaults are the
// service's choice (WritePng.cpp has the measurements behind them); the benchmark tries others.
struct PngOptions {
  int zlibLevel = 4;      // 0..9
  int zlibStrategy = 0;   // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, ...
  int filters = 0x08;     // as png_set_filter takes them: PNG_FILTER_NONE (0x08), PNG_FILTER_UP (0x40), ...
  int zlibMemLevel = 8;   // 1..9: the size of zlib's match hash, which it clears for every image
  bool reuseMemory = true;  // libpng and zlib work in a per-thread block kept from one image to the next
};

// The raster as a PNG file: 1-bit greyscale, not interlaced. Throws std::runtime_error with libpng's
// message if libpng fails (running out of memory included).
std::string WritePng(const ChartRaster& raster, const PngOptions& options = {});

}  // namespace service
