#include "service/RenderChart.h"

#include <stdexcept>

#include "service/ChartRaster.h"
#include "service/QrSymbol.h"
#include "service/SymbolText.h"
#include "service/WriteGif.h"
#include "service/WritePng.h"

namespace service {

Answer RenderChart(const ChartQuery& query) {
  try {
    auto text = MakeSymbolText(query.data, query.encoding);
    if (auto* bad = std::get_if<Answer>(&text)) return std::move(*bad);
    auto symbol = EncodeQrSymbol(std::get<SymbolText>(text), query.level);
    if (auto* bad = std::get_if<Answer>(&symbol)) return std::move(*bad);
    auto raster = LayOutChart(std::get<QrSymbol>(symbol), query.width, query.height, query.margin);
    if (auto* bad = std::get_if<Answer>(&raster)) return std::move(*bad);

    Answer answer;
    const bool png = query.format == ImageFormat::Png;
    answer.contentType = png ? "image/png" : "image/gif";
    answer.body = png ? WritePng(std::get<ChartRaster>(raster)) : WriteGif(std::get<ChartRaster>(raster));
    answer.headers.emplace_back("Cache-Control", "public, max-age=86400");
    return answer;
  } catch (const std::runtime_error& error) {
    return TextAnswer(500, "internal error: " + SafeEcho(error.what(), 200));
  }
}

}  // namespace service
