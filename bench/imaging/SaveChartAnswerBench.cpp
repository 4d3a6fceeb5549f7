// Encoding the 500 x 500 chart answer in each save format, in memory (the file write is the disk's time):
// PNG from the holder (filter Sub, zlib level 7), and JPEG and BMP from the display's 1-bit bitmap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ChartAnswer.h"
#include "base/MemoryStream.h"
#include "imaging/Bitmap.h"
#include "imaging/BmpWriter.h"
#include "imaging/JpegWriter.h"
#include "imaging/PngImage.h"

namespace {

struct ShownAnswer {
  imaging::PngImage png;
  imaging::Picture display;
  ShownAnswer() {
    const std::vector<std::uint8_t>& answer = imaging::bench::ChartAnswer();
    base::MemoryStream stream;
    stream.WriteBuffer(answer.data(), answer.size());
    stream.Seek(0);
    png.LoadFromStream(stream);
    png.Draw(display.BitmapView());
  }
};

void BM_SavePng(benchmark::State& state) {
  const ShownAnswer shown;
  for (auto _ : state) {
    base::MemoryStream out;
    shown.png.SaveToStream(out);
    benchmark::DoNotOptimize(out.Bytes().data());
  }
}
BENCHMARK(BM_SavePng);

void BM_SaveJpeg(benchmark::State& state) {
  const ShownAnswer shown;
  for (auto _ : state) {
    benchmark::DoNotOptimize(imaging::EncodeJpeg(*shown.display.Get()).data());
  }
}
BENCHMARK(BM_SaveJpeg);

void BM_SaveBmp(benchmark::State& state) {
  const ShownAnswer shown;
  for (auto _ : state) {
    benchmark::DoNotOptimize(imaging::EncodeBmp(*shown.display.Get()).data());
  }
}
BENCHMARK(BM_SaveBmp);

}  // namespace
