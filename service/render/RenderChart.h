// A chart query's answer: the image, or the 400 that says why there is none.
#pragma once

#include <string>
#include <variant>

#include "service/Answer.h"
#include "service/ChartQuery.h"
#include "service/render/ChartRaster.h"
#include "service/render/QrSymbol.h"

namespace service {

// The Cache-Control of every chart answer (and of its 304): the same query always gives the same bytes.
inline constexpr const char* kChartCacheControl = "public, max-age=86400";

// What every image format draws: the query's symbol and where it goes on the image.
struct ChartPlan {
  QrSymbol symbol;
  ChartLayout layout;
};

// Encodes the query's data and fits the symbol to the image, without writing one: the plan, or a 400 when
// the text cannot be converted, is too long for the level, or the image is too small for the symbol.
// Throws std::bad_alloc, and std::runtime_error on libqrencode's other failures.
std::variant<ChartPlan, Answer> PlanChart(const ChartQuery& query);

// The image file of `symbol` placed by `layout` (which FitChart made for it) in `format`: the PNG or GIF of
// DrawChart's pixels, or the SVG. Throws std::bad_alloc, and std::runtime_error when libpng or giflib fails.
std::string WriteChartImage(const QrSymbol& symbol, const ChartLayout& layout, ImageFormat format);

// PlanChart, then the image: 200 with the PNG, GIF or SVG, its Content-Type ("image/png", "image/gif",
// "image/svg+xml") and "Cache-Control: public, max-age=86400"; or PlanChart's 400. A library failure is a
// 500 with a line. Throws only std::bad_alloc.
Answer RenderChart(const ChartQuery& query);

// What decides the bytes RenderChart gives for a query besides the query: this program's drawing revision
// and the versions of the libraries that encode and compress, such as
// "drawing 1, libqrencode 4.1.1, libpng 1.6.39, zlib 1.2.13, giflib 5.2.1". Equal on every instance built
// the same way; it changes whenever an answer's bytes may.
const std::string& RendererVersion();

}  // namespace service
