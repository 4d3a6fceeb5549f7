#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The display picture's bitmap: what the view shows and what JPEG and BMP are written from.
//
// Rows run top-down, each Stride() bytes long (padded to a multiple of 4). Depth 1 and 4 pack palette indices
// from the most significant bit; depth 8 holds one index a byte; depth 24 holds R, G, B; depth 32 holds
// R, G, B, A (A meaningful only when Alpha() is on). An empty bitmap has width and height 0.
class Bitmap {
 public:
  Bitmap() = default;
  // Throws std::invalid_argument for a depth other than 1, 4, 8, 24 or 32 or a negative size, and
  // base::Error when the pixels would not fit in memory. The pixels start as zeros.
  Bitmap(int width, int height, int depth);

  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  int Depth() const noexcept { return depth_; }
  bool Empty() const noexcept { return width_ == 0 || height_ == 0; }
  std::size_t Stride() const noexcept { return stride_; }

  bool Alpha() const noexcept { return alpha_; }
  void SetAlpha(bool alpha) noexcept { alpha_ = alpha; }

  std::vector<Rgb>& Palette() noexcept { return palette_; }
  const std::vector<Rgb>& Palette() const noexcept { return palette_; }

  std::uint8_t* Row(int y) noexcept { return pixels_.data() + static_cast<std::size_t>(y) * stride_; }
  const std::uint8_t* Row(int y) const noexcept { return pixels_.data() + static_cast<std::size_t>(y) * stride_; }

 private:
  int width_ = 0;
  int height_ = 0;
  int depth_ = 24;
  std::size_t stride_ = 0;
  bool alpha_ = false;
  std::vector<Rgb> palette_;
  std::vector<std::uint8_t> pixels_;
};

// The bitmap as the view paints it: Width() x Height() opaque pixels 0xFFRRGGBB, rows top-down. Alpha is not
// applied (the view shows every picture opaque); a palette index beyond the palette shows black.
std::vector<std::uint32_t> OpaquePixels(const Bitmap& bitmap);
// The same written into `out`, which holds Height() rows that start `stride` pixels apart (stride at least
// Width()): the caller's own image buffer, filled without a copy in between.
void OpaquePixels(const Bitmap& bitmap, std::uint32_t* out, std::size_t stride) noexcept;
// Row y (0 <= y < Height()) of OpaquePixels, its Width() pixels written to out.
void OpaqueRow(const Bitmap& bitmap, int y, std::uint32_t* out) noexcept;

// The display picture: holds nothing or a bitmap.
class Picture {
 public:
  bool Empty() const noexcept { return !holds_; }
  void Clear() noexcept;
  // The bitmap view: makes the picture hold a bitmap (an empty one when it held nothing) and returns it.
  Bitmap& BitmapView() noexcept;
  // The bitmap, or nullptr when the picture holds nothing.
  const Bitmap* Get() const noexcept { return holds_ ? &bitmap_ : nullptr; }

 private:
  bool holds_ = false;
  Bitmap bitmap_;
};

}  // namespace imaging
