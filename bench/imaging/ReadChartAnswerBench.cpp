// Reading a 500 x 500 chart answer into the PNG holder and drawing it into the display's bitmap, beside
// libpng's own simplified reader on the same bytes. The holder walks and keeps the chunks as well, so it
// may cost a little more; it should stay within 1.5 times libpng's time.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/MemoryStream.h"
#include "imaging/Bitmap.h"
#include "imaging/PngImage.h"

namespace {

constexpr int kSize = 500;
constexpr int kModule = 12;  // a version-10 symbol at 500 px: 57 modules with the quiet zone, about 8.8 px

void AppendToVector(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

void FlushNothing(png_structp) {}

// libpng jumps out of errors, so this frame holds plain pointers only.
bool WritePng(std::vector<std::uint8_t>* out, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendToVector, FlushNothing);
  png_set_IHDR(png, info, kSize, kSize, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// A 1-bit grey QR-like picture: dark and light square modules in a fixed speckle, white quiet zone.
const std::vector<std::uint8_t>& ChartAnswer() {
  static const std::vector<std::uint8_t> answer = [] {
    constexpr int rowBytes = (kSize + 7) / 8;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rowBytes) * kSize, 0xFF);
    std::vector<png_bytep> rows(kSize);
    for (int y = 0; y < kSize; ++y) {
      rows[static_cast<std::size_t>(y)] = pixels.data() + static_cast<std::size_t>(y) * rowBytes;
      for (int x = 0; x < kSize; ++x) {
        const int mx = x / kModule;
        const int my = y / kModule;
        const bool quiet = mx < 4 || my < 4 || mx >= kSize / kModule - 4 || my >= kSize / kModule - 4;
        if (!quiet && ((mx * 7 + my * 13 + mx * my) % 5) < 2) {
          rows[static_cast<std::size_t>(y)][x / 8] &= static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
        }
      }
    }
    std::vector<std::uint8_t> out;
    if (!WritePng(&out, rows.data())) {
      std::abort();
    }
    return out;
  }();
  return answer;
}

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
