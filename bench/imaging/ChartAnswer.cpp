/*
 * Builds, on first call, a 1-bit grey PNG of a speckled square-module grid and keeps its bytes in
 * a function-local static, so every caller gets the same encoded answer. The pixels are packed
 * into rows of bits, handed to libpng as row pointers, and written into a memory vector through
 * AppendToVector; a libpng failure aborts the program.
 */
#include "ChartAnswer.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>

namespace imaging::bench {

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
  // libpng longjmps back here on an error, and the structs are freed before reporting failure.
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

}  // namespace

const std::vector<std::uint8_t>& ChartAnswer() {
  static const std::vector<std::uint8_t> answer = [] {
    // 500 pixels take 63 bytes a row; pixel x sits in byte x / 8 at bit 0x80 >> (x % 8), the first
    // pixel in the high bit, and a cleared bit is black on the white 0xFF fill.
    constexpr int rowBytes = (kSize + 7) / 8;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(rowBytes) * kSize, 0xFF);
    std::vector<png_bytep> rows(kSize);
    for (int y = 0; y < kSize; ++y) {
      rows[static_cast<std::size_t>(y)] = pixels.data() + static_cast<std::size_t>(y) * rowBytes;
      for (int x = 0; x < kSize; ++x) {
        const int mx = x / kModule;
        const int my = y / kModule;
        // 500 / 12 gives 41 module columns; modules 0 to 3 and 37 to 40 are quiet, and the last
        // pixels (492 to 499, module 41) fall in the quiet zone too.
        const bool quiet = mx < 4 || my < 4 || mx >= kSize / kModule - 4 || my >= kSize / kModule - 4;
        // For module (4, 4), 28 + 52 + 16 = 96, and 96 % 5 = 1, so it is dark.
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

}  // namespace imaging::bench
