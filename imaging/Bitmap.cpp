#include "imaging/Bitmap.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "base/Error.h"

namespace imaging {

namespace {

// A bitmap never needs more than this; anything larger comes from a damaged or hostile file.
constexpr std::size_t kMaxBitmapBytes = std::size_t{256} << 20;

}  // namespace

Bitmap::Bitmap(int width, int height, int depth) {
  if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) {
    throw std::invalid_argument("a bitmap has 1, 4, 8, 24 or 32 bits per pixel, not " + std::to_string(depth));
  }
  if (width < 0 || height < 0) {
    throw std::invalid_argument("a bitmap cannot be " + std::to_string(width) + " x " + std::to_string(height));
  }
  const std::size_t rowBits = static_cast<std::size_t>(width) * static_cast<std::size_t>(depth);
  const std::size_t stride = (rowBits + 31) / 32 * 4;
  if (height != 0 && stride > kMaxBitmapBytes / static_cast<std::size_t>(height)) {
    throw base::Error("A picture of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels is too large to show.");
  }
  try {
    pixels_.assign(stride * static_cast<std::size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    throw base::Error("Out of memory for a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels.");
  }
  width_ = width;
  height_ = height;
  depth_ = depth;
  stride_ = stride;
}

std::vector<std::uint32_t> OpaquePixels(const Bitmap& bitmap) {
  const auto width = static_cast<std::size_t>(bitmap.Width());
  std::vector<std::uint32_t> out(width * static_cast<std::size_t>(bitmap.Height()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    OpaqueRow(bitmap, y, out.data() + static_cast<std::size_t>(y) * width);
  }
  return out;
}

void OpaqueRow(const Bitmap& bitmap, int y, std::uint32_t* out) noexcept {
  const auto& palette = bitmap.Palette();
  auto pack = [](Rgb c) {
    return 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | std::uint32_t{c.b};
  };
  auto fromPalette = [&](unsigned index) { return index < palette.size() ? pack(palette[index]) : 0xFF000000u; };
  const std::uint8_t* row = bitmap.Row(y);
  for (int x = 0; x < bitmap.Width(); ++x) {
    switch (bitmap.Depth()) {
      case 1:
        *out++ = fromPalette((row[x >> 3] >> (7 - (x & 7))) & 1u);
        break;
      case 4:
        *out++ = fromPalette((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu);
        break;
      case 8:
        *out++ = fromPalette(row[x]);
        break;
      case 24:
        *out++ = pack({row[3 * x], row[3 * x + 1], row[3 * x + 2]});
        break;
      default:
        *out++ = pack({row[4 * x], row[4 * x + 1], row[4 * x + 2]});
        break;
    }
  }
}

void Picture::Clear() noexcept {
  holds_ = false;
  bitmap_ = Bitmap();
}

Bitmap& Picture::BitmapView() noexcept {
  if (!holds_) {
    bitmap_ = Bitmap();
    holds_ = true;
  }
  return bitmap_;
}

}  // namespace imaging
