#include "service/render/RenderChart.h"

#include <gif_lib.h>
#include <png.h>
#include <qrencode.h>
#include <zlib.h>

#include <stdexcept>

#include "service/render/SymbolText.h"
#include "service/render/WriteGif.h"
#include "service/render/WritePng.h"
#include "service/render/WriteSvg.h"

namespace service {
namespace {

// One more whenever this program draws any query's answer differently: the layout, a writer's settings,
// the SVG text. The entity tags of every chart change with it, so caches do not keep the old bytes.
constexpr int kDrawingRevision = 1;

const char* ContentTypeOf(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "image/png";
    case ImageFormat::Gif: return "image/gif";
    case ImageFormat::Svg: return "image/svg+xml";
  }
  return "image/png";  // not reached: the switch names every format
}

}  // namespace

const std::string& RendererVersion() {
  // giflib tells its version only at compile time.
  static const std::string version =
      "drawing " + std::to_string(kDrawingRevision) + ", libqrencode " + QRcode_APIVersionString() + ", libpng " +
      png_get_libpng_ver(nullptr) + ", zlib " + zlibVersion() + ", giflib " + std::to_string(GIFLIB_MAJOR) + "." +
      std::to_string(GIFLIB_MINOR) + "." + std::to_string(GIFLIB_RELEASE);
  return version;
}

std::variant<ChartPlan, Answer> PlanChart(const ChartQuery& query) {
  auto text = MakeSymbolText(query.data, query.encoding);
  if (auto* bad = std::get_if<Answer>(&text)) return std::move(*bad);
  auto symbol = EncodeQrSymbol(std::get<SymbolText>(text), query.level);
  if (auto* bad = std::get_if<Answer>(&symbol)) return std::move(*bad);
  QrSymbol& encoded = std::get<QrSymbol>(symbol);
  auto layout = FitChart(encoded.size, query.width, query.height, query.margin);
  if (auto* bad = std::get_if<Answer>(&layout)) return std::move(*bad);
  return ChartPlan{std::move(encoded), std::get<ChartLayout>(layout)};
}

std::string WriteChartImage(const QrSymbol& symbol, const ChartLayout& layout, ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return WritePng(DrawChart(symbol, layout));
    case ImageFormat::Gif: return WriteGif(DrawChart(symbol, layout));
    case ImageFormat::Svg: return WriteSvg(symbol, layout);
  }
  return WritePng(DrawChart(symbol, layout));  // not reached: the switch names every format
}

Answer RenderChart(const ChartQuery& query) {
  try {
    auto planned = PlanChart(query);
    if (auto* bad = std::get_if<Answer>(&planned)) return std::move(*bad);
    const ChartPlan& plan = std::get<ChartPlan>(planned);

    Answer answer;
    answer.contentType = ContentTypeOf(query.format);
    answer.body = WriteChartImage(plan.symbol, plan.layout, query.format);
    answer.headers.emplace_back("Cache-Control", kChartCacheControl);
    return answer;
  } catch (const std::runtime_error& error) {
    return TextAnswer(500, "internal error: " + SafeEcho(error.what(), 200));
  }
}

}  // namespace service
