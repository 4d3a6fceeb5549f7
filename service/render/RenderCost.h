// What a chart costs to render, estimated from its query alone, before any rendering: the figure the render
// scheduler orders and shares out by.
#pragma once

#include <cstddef>
#include <cstdint>

#include "service/ChartQuery.h"

namespace service {

// Estimated CPU microseconds of RenderChart on the machine the tables in RenderCost.cpp were measured on. The
// scheduler only compares and adds costs, so only their ratios matter; the unit keeps the figures readable.
using RenderCost = std::uint32_t;

// What an image writer costs on top of the symbol: a fixed part, a part per pixel of the image (the rows it
// writes), and a part per module of the symbol (the detail it has to compress).
struct ImageWriterCost {
  double fixedUs = 0;
  double perKilopixelUs = 0;
  double perModuleUs = 0;
};

// The writer costs, one row per format (RenderCost.cpp says how they were measured).
extern const ImageWriterCost kPngWriterCost;
extern const ImageWriterCost kGifWriterCost;
extern const ImageWriterCost kSvgWriterCost;

// The row of `format`. Every ImageFormat has one; a format added to the enumeration without a row here is a
// compile error (the switch has no default), not a silent guess.
const ImageWriterCost& WriterCostOf(ImageFormat format);

// The smallest QR version (1..40) that holds `dataBytes` bytes in 8-bit mode at `level`: the version the
// encoder picks for text with no long digit or upper-case runs, and an upper bound otherwise (those runs only
// make a symbol smaller). Data past version 40's limit gives 40. dataBytes 0 gives 1.
int EstimateSymbolVersion(std::size_t dataBytes, Level level);

// The estimated cost of rendering `dataBytes` of data at `level` into a width x height image with `writer`:
// the encoding cost of the symbol of EstimateSymbolVersion, plus the writer's cost for that image and symbol.
// width and height are taken as 1..1000 (values outside are clamped); the margin is left out, as it changes
// neither the symbol nor the pixel count. Returns at least 1. Never decreases when dataBytes, level (L, M, Q,
// H), width or height grow. Constant time (a binary search of a 40-row table), no allocation, no rendering;
// never throws.
RenderCost EstimateRenderCost(std::size_t dataBytes, Level level, int width, int height,
                              const ImageWriterCost& writer);

// The same for a parsed chart query, with its data's length as sent (a query whose text is converted to
// ISO-8859-1 or Shift_JIS carries fewer bytes, so its cost is overestimated, never underestimated).
RenderCost EstimateRenderCost(const ChartQuery& query);

}  // namespace service
