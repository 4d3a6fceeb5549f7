// The SVG writer for charts, into memory.
#pragma once

#include <string>

#include "service/render/ChartRaster.h"
#include "service/render/QrSymbol.h"

namespace service {

// The chart as an SVG document (UTF-8, with an XML declaration): width and height in pixels as in `layout`,
// a white background, and the dark modules as one path in module units, placed by a transform of whole
// pixels (translate to the symbol's corner, scale by the module). Rasterised at 1:1 it gives the pixels of
// DrawChart(symbol, layout) exactly: every edge lies on a pixel boundary, and modules that touch belong to
// one path filled as a whole, so no seam can show between them. `layout` was made by FitChart for a symbol
// of this size. Throws only std::bad_alloc.
std::string WriteSvg(const QrSymbol& symbol, const ChartLayout& layout);

}  // namespace service
