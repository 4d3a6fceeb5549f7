#include "imaging/Bitmap.h"

#include <array>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "base/Error.h"

namespace imaging {

namespace {

// A bitmap never needs more than this; anything larger comes from a damaged or hostile file.
constexpr std::size_t kMaxBitmapBytes = std::size_t{256} << 20;

constexpr std::uint32_t Opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return 0xFF000000u | (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | std::uint32_t{b};
}

// OpaqueRows for a palette bitmap of Depth bits per index. Every colour an index can name is looked up
// once per call, not once per pixel; an index beyond the palette shows black.
template <int Depth>
void IndexedRows(const Bitmap& bitmap, int first, int count, std::uint32_t* out, std::size_t stride) noexcept {
  std::array<std::uint32_t, 1u << Depth> colours;
  colours.fill(Opaque(0, 0, 0));
  const std::vector<Rgb>& palette = bitmap.Palette();
  for (std::size_t i = 0; i < palette.size() && i < colours.size(); ++i) {
    colours[i] = Opaque(palette[i].r, palette[i].g, palette[i].b);
  }
  constexpr unsigned kMask = (1u << Depth) - 1u;
  for (int y = first; y < first + count; ++y, out += stride) {
    const std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      // Indices are packed from the most significant bit.
      const unsigned bit = static_cast<unsigned>(x) * Depth;
      out[x] = colours[(row[bit / 8] >> (8u - Depth - bit % 8)) & kMask];
    }
  }
}

// Rows first .. first + count - 1 of OpaquePixels, each written `stride` pixels after the one before.
void OpaqueRows(const Bitmap& bitmap, int first, int count, std::uint32_t* out, std::size_t stride) noexcept {
  switch (bitmap.Depth()) {
    case 1:
      return IndexedRows<1>(bitmap, first, count, out, stride);
    case 4:
      return IndexedRows<4>(bitmap, first, count, out, stride);
    case 8:
      return IndexedRows<8>(bitmap, first, count, out, stride);
    default:
      break;
  }
  const int bytes = bitmap.Depth() / 8;  // 3 for R, G, B; 4 for R, G, B, A (alpha not applied)
  for (int y = first; y < first + count; ++y, out += stride) {
    const std::uint8_t* pixel = bitmap.Row(y);
    for (int x = 0; x < bitmap.Width(); ++x, pixel += bytes) out[x] = Opaque(pixel[0], pixel[1], pixel[2]);
  }
}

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
  std::vector<std::uint32_t> out(static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bitmap.Height()));
  OpaqueRows(bitmap, 0, bitmap.Height(), out.data(), static_cast<std::size_t>(bitmap.Width()));
  return out;
}

void OpaquePixels(const Bitmap& bitmap, std::uint32_t* out, std::size_t stride) noexcept {
  OpaqueRows(bitmap, 0, bitmap.Height(), out, stride);
}

void OpaqueRow(const Bitmap& bitmap, int y, std::uint32_t* out) noexcept {
  OpaqueRows(bitmap, y, 1, out, static_cast<std::size_t>(bitmap.Width()));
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
