// What a chart costs to render, by stage, across data lengths, levels, sizes and formats: the measurements
// behind service/render/RenderCost.cpp. Run with a release build (the bench preset):
//   build/bench/bench/service/bench_service_rendercost --benchmark_min_time=0.3 --benchmark_repetitions=3
//     --benchmark_report_aggregates_only=true   (one command line)
// BM_Encode is the text and the symbol (libqrencode) for each version and level; BM_Image the layout and the
// image writer for a symbol already made; BM_Render the whole RenderChart, with the model's estimate beside
// it ("model_us") and its ratio to the measured CPU time ("model/cpu"), to check the fit on charts the fit
// was not made from. The tables in RenderCost.cpp take the best of 5 repetitions of each row:
//   ... --benchmark_filter=BM_Encode --benchmark_min_time=0.1 --benchmark_repetitions=5
//   ... --benchmark_filter=BM_Image --benchmark_min_time=0.2 --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <string>
#include <variant>

#include "service/ChartQuery.h"
#include "service/render/ChartRaster.h"
#include "service/render/QrSymbol.h"
#include "service/render/RenderChart.h"
#include "service/render/RenderCost.h"
#include "service/render/SymbolText.h"

namespace {

using service::ImageFormat;
using service::Level;

// Lower-case text and spaces stay in byte mode, the mode the cost model assumes.
std::string Text(std::size_t length) {
  static constexpr std::string_view kPiece = "the quick brown fox jumps over the lazy dog. ";
  std::string out;
  while (out.size() < length) out += kPiece;
  out.resize(length);
  return out;
}

Level LevelOf(std::int64_t index) { return static_cast<Level>(index); }
ImageFormat FormatOf(std::int64_t index) { return static_cast<ImageFormat>(index); }

// The most bytes of 8-bit data that `version` holds at `level`, by the model's own table; BM_Encode checks that
// libqrencode agrees.
std::size_t Capacity(int version, Level level) {
  const auto most = static_cast<std::size_t>(service::MaxSymbolBytes(level, false));
  std::size_t bytes = 1;
  while (bytes < most && service::EstimateSymbolVersion(bytes + 1, level) <= version) ++bytes;
  return bytes;
}

// Arguments: version (1..40), level (0..3 for L..H); the data fills the version.
void BM_Encode(benchmark::State& state) {
  const int version = static_cast<int>(state.range(0));
  const Level level = LevelOf(state.range(1));
  const std::string data = Text(Capacity(version, level));
  for (auto _ : state) {
    auto text = service::MakeSymbolText(data, service::TextEncoding::Utf8);
    auto symbol = service::EncodeQrSymbol(std::get<service::SymbolText>(text), level);
    if (std::get<service::QrSymbol>(symbol).version != version) {
      state.SkipWithError("libqrencode chose another version than the model's table");
      break;
    }
    benchmark::DoNotOptimize(symbol);
  }
  state.counters["bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_Encode)->ArgNames({"version", "level"})->ArgsProduct({benchmark::CreateDenseRange(1, 40, 1), {0, 1, 2, 3}});

// The layout and the image of `symbol`, as RenderChart makes them.
std::string WriteImage(const service::QrSymbol& symbol, int width, int height, ImageFormat format) {
  const auto layout = std::get<service::ChartLayout>(service::FitChart(symbol.size, width, height, 4));
  return service::WriteChartImage(symbol, layout, format);
}

// Arguments: data bytes at level L (1: version 1, 33: 3, 250: 10, 850: 20, 1800: 31, 2950: 40), width,
// height, format (0 PNG, 1 GIF, 2 SVG). Sizes too small for the symbol are skipped.
void BM_Image(benchmark::State& state) {
  const auto text = std::get<service::SymbolText>(
      service::MakeSymbolText(Text(static_cast<std::size_t>(state.range(0))), service::TextEncoding::Utf8));
  const auto symbol = std::get<service::QrSymbol>(service::EncodeQrSymbol(text, Level::L));
  const int width = static_cast<int>(state.range(1));
  const int height = static_cast<int>(state.range(2));
  const ImageFormat format = FormatOf(state.range(3));
  if (std::holds_alternative<service::Answer>(service::FitChart(symbol.size, width, height, 4))) {
    state.SkipWithError("too small for the symbol");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string image = WriteImage(symbol, width, height, format);
    bytes = image.size();
    benchmark::DoNotOptimize(image.data());
  }
  state.counters["version"] = symbol.version;
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Image)
    ->ArgNames({"data", "w", "h", "format"})
    ->ArgsProduct({{1, 33, 250, 850, 1800, 2950}, {200, 300, 547}, {200, 300, 548}, {0, 1, 2}})
    ->ArgsProduct({{1, 33, 250, 850, 1800, 2950}, {1000}, {300}, {0, 1, 2}})
    ->ArgsProduct({{1, 33, 850, 2950}, {300}, {1000}, {0, 1, 2}});

// The whole chart; the grid mixes levels with sizes and formats that the stage grids did not pair.
void BM_Render(benchmark::State& state) {
  service::ChartQuery query;
  query.data = Text(static_cast<std::size_t>(state.range(0)));
  query.level = LevelOf(state.range(1));
  query.width = static_cast<int>(state.range(2));
  query.height = static_cast<int>(state.range(3));
  query.format = FormatOf(state.range(4));
  if (query.data.size() > static_cast<std::size_t>(service::MaxSymbolBytes(query.level, false))) {
    state.SkipWithError("too long for the level");
    return;
  }
  for (auto _ : state) {
    const service::Answer answer = service::RenderChart(query);
    if (answer.status != 200) {
      state.SkipWithError(answer.body.c_str());
      break;
    }
    benchmark::DoNotOptimize(answer.body.data());
  }
  state.counters["model_us"] = static_cast<double>(service::EstimateRenderCost(query));
  // The model's microseconds over the CPU time per iteration (shown as a rate, "/s": read it as a plain ratio).
  state.counters["model/cpu"] = benchmark::Counter(static_cast<double>(service::EstimateRenderCost(query)) * 1e-6,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Render)
    ->ArgNames({"bytes", "level", "w", "h", "format"})
    ->ArgsProduct({{33, 400, 1270}, {0, 1, 3}, {300}, {300}, {0, 1, 2}})
    ->ArgsProduct({{33, 1270}, {0, 3}, {1000}, {300}, {0, 1, 2}})
    ->ArgsProduct({{33, 1270}, {0, 3}, {547}, {300, 548}, {0, 1, 2}})
    ->ArgsProduct({{100, 700}, {2}, {250}, {400}, {0}});

}  // namespace
