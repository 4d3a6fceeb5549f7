/*
 * Answers a chart query in two stages. PlanChart converts the text, encodes the symbol and fits
 * the layout, and passes on the first 400 any stage returns. RenderChart then writes the image in
 * the query's format. A runtime_error from any stage becomes a 500.
 */
#include "service/RenderChart.h"

#include <stdexcept>

#include "service/SymbolText.h"
#include "service/WriteGif.h"
#include "service/WritePng.h"
#include "service/WriteSvg.h"

namespace service {

std::variant<ChartPlan, Answer> PlanChart(const ChartQuery& query) {
  auto text = MakeSymbolText(query.data, query.encoding);
  if (auto* bad = std::get_if<Answer>(&text)) return std::move(*bad);
  auto symbol = EncodeQrSymbol(std::get<SymbolText>(text), query.level);
  if (auto* bad = std::get_if<Answer>(&symbol)) return std::move(*bad);
  QrSymbol& encoded = std::get<QrSymbol>(symbol);
  auto layout = FitChart(encoded.size, query.width, query.height, query.margin);
  if (auto* bad = std::get_if<Answer>(&layout)) return std::move(*bad);
  // Moves the encoded grid into the plan instead of copying it.
  return ChartPlan{std::move(encoded), std::get<ChartLayout>(layout)};
}

Answer RenderChart(const ChartQuery& query) {
  try {
    auto planned = PlanChart(query);
    if (auto* bad = std::get_if<Answer>(&planned)) return std::move(*bad);
    const ChartPlan& plan = std::get<ChartPlan>(planned);

    Answer answer;
    switch (query.format) {
      case ImageFormat::Png:
        answer.contentType = "image/png";
        answer.body = WritePng(DrawChart(plan.symbol, plan.layout));
        break;
      case ImageFormat::Gif:
        answer.contentType = "image/gif";
        answer.body = WriteGif(DrawChart(plan.symbol, plan.layout));
        break;
      // SVG is written straight from the symbol and layout, without drawing a raster first as PNG
      // and GIF do.
      case ImageFormat::Svg:
        answer.contentType = "image/svg+xml";
        answer.body = WriteSvg(plan.symbol, plan.layout);
        break;
    }
    // Only a successfully written image reaches this line; the 400s returned by planning carry no
    // caching header.
    answer.headers.emplace_back("Cache-Control", "public, max-age=86400");
    return answer;
  } catch (const std::runtime_error& error) {
    return TextAnswer(500, "internal error: " + SafeEcho(error.what(), 200));
  }
}

}  // namespace service
