// The chart answer in-process, without HTTP: parse, encode, lay out, write. Run with a release build:
//   bench_service_inprocess --benchmark_filter=Answer
// BM_PngCompression compares zlib settings for the typical 300x300 chart; its "bytes" counter is the PNG size.
// BM_Write* set the writers side by side on the same laid-out chart, BM_AnswerRevalidated is the 304 that
// a matching If-None-Match gets instead of the whole answer.
#include <benchmark/benchmark.h>

#include <zlib.h>
#include <png.h>

#include <string>

#include "service/ChartQuery.h"
#include "service/render/ChartRaster.h"
#include "service/HandleRequest.h"
#include "service/render/QrSymbol.h"
#include "service/render/RenderChart.h"
#include "service/render/WriteGif.h"
#include "service/render/WritePng.h"
#include "service/render/WriteSvg.h"

namespace {

constexpr const char* kTypical = "chs=300x300&cht=qr&chld=L&chl=https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A";

std::string Repeated(std::string_view piece, std::size_t length) {
  std::string out;
  while (out.size() < length) out += piece;
  out.resize(length);
  return out;
}

void RunAnswer(benchmark::State& state, const std::string& query, std::string_view ifNoneMatch = {},
               int status = 200) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    const service::Answer answer = service::HandleRequest({"GET", "/chart", query, "", ifNoneMatch}, {});
    if (answer.status != status) {
      state.SkipWithError(answer.body.c_str());
      break;
    }
    bytes = answer.body.size();
    benchmark::DoNotOptimize(answer.body.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_AnswerTypicalPng(benchmark::State& state) { RunAnswer(state, kTypical); }
BENCHMARK(BM_AnswerTypicalPng);

void BM_AnswerTypicalGif(benchmark::State& state) { RunAnswer(state, std::string(kTypical) + "&chof=gif"); }
BENCHMARK(BM_AnswerTypicalGif);

void BM_AnswerTypicalSvg(benchmark::State& state) { RunAnswer(state, std::string(kTypical) + "&chof=svg"); }
BENCHMARK(BM_AnswerTypicalSvg);

// The typical PNG's tag, as a browser sends it back.
void BM_AnswerRevalidated(benchmark::State& state) {
  const service::Answer full = service::HandleRequest({"GET", "/chart", kTypical, "", ""}, {});
  std::string tag;
  for (const auto& [name, value] : full.headers) {
    if (name == "ETag") tag = value;
  }
  RunAnswer(state, kTypical, tag, 304);
}
BENCHMARK(BM_AnswerRevalidated);

const std::string& HeavyQuery() {
  static const std::string query =
      "chs=500x500&cht=qr&chld=H&chl=" + Repeated("The+quick+brown+fox+jumps+over+the+lazy+dog.+", 1200);
  return query;
}

void BM_AnswerHeavyPng(benchmark::State& state) { RunAnswer(state, HeavyQuery()); }
BENCHMARK(BM_AnswerHeavyPng)->Unit(benchmark::kMillisecond);

void BM_AnswerHeavySvg(benchmark::State& state) { RunAnswer(state, HeavyQuery() + "&chof=svg"); }
BENCHMARK(BM_AnswerHeavySvg)->Unit(benchmark::kMillisecond);

void BM_AnswerAscii2000AtL(benchmark::State& state) {
  RunAnswer(state, "chs=300x300&cht=qr&chld=L&chl=" + Repeated("abcdefghij0123456789", 2000));
}
BENCHMARK(BM_AnswerAscii2000AtL)->Unit(benchmark::kMillisecond);

// The symbol and layout of a query, made once per benchmark.
service::ChartPlan Plan(const std::string& query) {
  return std::get<service::ChartPlan>(
      service::PlanChart(std::get<service::ChartQuery>(service::ParseChartQuery(query))));
}

// The typical chart's raster, made once.
const service::ChartRaster& TypicalRaster() {
  static const service::ChartRaster raster = [] {
    const service::ChartPlan plan = Plan(std::string(kTypical));
    return service::DrawChart(plan.symbol, plan.layout);
  }();
  return raster;
}

// Argument 0: the typical chart, 1: the heavy one. The raster is drawn inside the loop for PNG and GIF, as
// RenderChart does; the SVG needs none.
template <typename Write>
void RunWriter(benchmark::State& state, Write write) {
  const service::ChartPlan plan = Plan(state.range(0) == 0 ? std::string(kTypical) : HeavyQuery());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string image = write(plan);
    bytes = image.size();
    benchmark::DoNotOptimize(image.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_WritePng(benchmark::State& state) {
  RunWriter(state, [](const service::ChartPlan& plan) {
    return service::WritePng(service::DrawChart(plan.symbol, plan.layout));
  });
}
BENCHMARK(BM_WritePng)->ArgName("heavy")->Arg(0)->Arg(1);

void BM_WriteGif(benchmark::State& state) {
  RunWriter(state, [](const service::ChartPlan& plan) {
    return service::WriteGif(service::DrawChart(plan.symbol, plan.layout));
  });
}
BENCHMARK(BM_WriteGif)->ArgName("heavy")->Arg(0)->Arg(1);

void BM_WriteSvg(benchmark::State& state) {
  RunWriter(state, [](const service::ChartPlan& plan) { return service::WriteSvg(plan.symbol, plan.layout); });
}
BENCHMARK(BM_WriteSvg)->ArgName("heavy")->Arg(0)->Arg(1);

// Arguments: zlib level, strategy, PNG filter bits, reuse of libpng's memory, zlib memLevel.
void BM_PngCompression(benchmark::State& state) {
  service::PngOptions options;
  options.zlibLevel = static_cast<int>(state.range(0));
  options.zlibStrategy = static_cast<int>(state.range(1));
  options.filters = static_cast<int>(state.range(2));
  options.reuseMemory = state.range(3) != 0;
  options.zlibMemLevel = static_cast<int>(state.range(4));
  const service::ChartRaster& raster = TypicalRaster();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string png = service::WritePng(raster, options);
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PngCompression)
    ->ArgNames({"level", "strategy", "filter", "reuse", "mem"})
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 9}, {Z_DEFAULT_STRATEGY}, {PNG_FILTER_NONE}, {1}, {8}})
    ->ArgsProduct({{3, 4, 5, 6}, {Z_FILTERED}, {PNG_FILTER_NONE}, {1}, {8}})
    ->ArgsProduct({{3, 4, 5, 6}, {Z_DEFAULT_STRATEGY, Z_FILTERED}, {PNG_FILTER_NONE}, {1}, {2, 4}})
    ->ArgsProduct({{1, 6, 9}, {Z_DEFAULT_STRATEGY}, {PNG_FILTER_UP, PNG_ALL_FILTERS}, {1}, {8}})
    ->ArgsProduct({{1, 6}, {Z_RLE}, {PNG_FILTER_NONE, PNG_FILTER_UP}, {1}, {8}})
    ->ArgsProduct({{1, 4, 6, 9}, {Z_DEFAULT_STRATEGY}, {PNG_FILTER_NONE}, {0}, {8}});

}  // namespace
