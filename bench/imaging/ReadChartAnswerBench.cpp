// Reading a 500 x 500 chart answer into the PNG holder and drawing it into the display's bitmap, beside
// libpng's own simplified reader on the same bytes. The holder walks and keeps the chunks as well, so it
// may cost a little more; it should stay within 1.5 times libpng's time.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <vector>

#include "ChartAnswer.h"
#include "base/MemoryStream.h"
#include "imaging/Bitmap.h"
#include "imaging/PngImage.h"

namespace {

using imaging::bench::ChartAnswer;

void BM_PngImageReadAndDraw(benchmark::State& state) {
  const std::vector<std::uint8_t>& answer = ChartAnswer();
  base::MemoryStream stream;
  stream.WriteBuffer(answer.data(), answer.size());
  imaging::PngImage png;
  imaging::Picture display;
  for (auto _ : state) {
    stream.Seek(0);
    png.LoadFromStream(stream);
    png.Draw(display.BitmapView());
    benchmark::DoNotOptimize(display.Get()->Row(0));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_PngImageReadAndDraw);

void BM_LibpngSimplifiedRead(benchmark::State& state) {
  const std::vector<std::uint8_t>& answer = ChartAnswer();
  std::vector<std::uint8_t> pixels;
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, answer.data(), answer.size())) {
      state.SkipWithError(image.message);
      break;
    }
    image.format = PNG_FORMAT_GRAY;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
      state.SkipWithError(image.message);
      break;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_LibpngSimplifiedRead);

}  // namespace
