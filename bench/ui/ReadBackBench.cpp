// The window's read-back check of a chart (imaging::ReadBackChart, run on a thread of Qt's pool after each
// chart is shown), on vantile-chartd's own answers decoded as the window decodes them: the typical chart
// (the start-up text at 300 x 300) and one of 2,000 characters at 300 x 300, whose modules are 1 pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

#include "base/MemoryStream.h"
#include "imaging/Bitmap.h"
#include "imaging/GifImage.h"
#include "imaging/PngImage.h"
#include "imaging/ReadBackChart.h"
#include "imaging/ShowAnswer.h"
#include "service/ChartQuery.h"
#include "service/render/RenderChart.h"

namespace {

struct Chart {
  imaging::Bitmap bitmap;  // as the window shows it
  std::string sent;
};

// The chart of `data` (sent form-encoded as `encoded`) at 300 x 300, level L, as the service answers it
// and the window decodes it.
Chart ChartOf(const std::string& data, const std::string& encoded) {
  const auto query = service::ParseChartQuery("chs=300x300&cht=qr&chld=L&chl=" + encoded);
  const service::Answer answer = service::RenderChart(std::get<service::ChartQuery>(query));
  if (answer.status != 200) throw std::runtime_error(answer.body);
  base::MemoryStream stream;
  stream.WriteBuffer(answer.body.data(), answer.body.size());
  imaging::PngImage png;
  imaging::GifImage gif;
  imaging::Picture display;
  imaging::ShowAnswer(stream, base::AnswerFormat::Png, png, gif, display, imaging::Rgb{255, 255, 255});
  return {*display.Get(), data};
}

void Run(benchmark::State& state, const Chart& chart, imaging::ReadBack expected) {
  for (auto _ : state) {
    const imaging::ReadBackVerdict verdict = imaging::ReadBackChart(chart.bitmap, chart.sent);
    if (verdict.kind != expected) {
      state.SkipWithError(verdict.text.c_str());
      break;
    }
    benchmark::DoNotOptimize(verdict);
  }
}

void BM_ReadBackTypical(benchmark::State& state) {
  static const Chart chart = ChartOf("https://halvane.example/vantile\r\n",
                                     "https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A");
  Run(state, chart, imaging::ReadBack::AsTyped);
}
BENCHMARK(BM_ReadBackTypical)->Unit(benchmark::kMillisecond);

void BM_ReadBack2000Characters(benchmark::State& state) {
  std::string data;
  for (int i = 0; i < 100; ++i) data += "abcdefghij0123456789";
  static const Chart chart = ChartOf(data, data);
  Run(state, chart, imaging::ReadBack::ThinModules);
}
BENCHMARK(BM_ReadBack2000Characters)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
