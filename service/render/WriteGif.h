// The GIF writer for chart rasters, into memory.
#pragma once

#include <string>

#include "service/render/ChartRaster.h"

namespace service {

// The raster as a GIF file: one frame covering the image, the global colour table {black, white}, no
// transparency. Throws std::runtime_error with giflib's message if giflib fails.
std::string WriteGif(const ChartRaster& raster);

}  // namespace service
