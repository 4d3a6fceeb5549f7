#include "imaging/BmpWriter.h"

#include <cstddef>
#include <cstdint>

#include "base/Error.h"

namespace imaging {

namespace {

constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kV4HeaderBytes = 108;   // BITMAPV4HEADER
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kLcsSRgb = 0x73524742;  // 'sRGB'
constexpr std::int32_t kPixelsPerMetre = 3780;  // 96 dots per inch

class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }

 private:
  std::vector<std::uint8_t>& out_;
};

// The bitmap's colours were blended onto black; a reader that applies the alpha mask expects them unblended.
// Alpha 0 (no alpha channel, or a fully transparent pixel) leaves the colour as it is.
std::uint8_t Unblend(std::uint8_t colour, std::uint8_t alpha) {
  if (alpha == 0 || alpha == 255) {
    return colour;
  }
  const unsigned v = (colour * 255u + alpha / 2u) / alpha;
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

// Where the parts of the file lie for the bitmap's depth.
struct BmpLayout {
  bool v4 = false;  // a BITMAPV4HEADER, for the bit-field masks of 32 bits
  std::uint32_t headerBytes = 0;
  std::uint32_t paletteEntries = 0;
  std::uint32_t pixelOffset = 0;
  std::size_t imageBytes = 0;
};

// Throws base::Error when the file would pass the format's 4 GiB.
BmpLayout LayoutOf(const Bitmap& bitmap) {
  BmpLayout layout;
  const int depth = bitmap.Depth();
  layout.v4 = depth == 32;
  layout.headerBytes = layout.v4 ? kV4HeaderBytes : kInfoHeaderBytes;
  layout.paletteEntries = depth <= 8 ? (1u << depth) : 0;
  layout.pixelOffset = kFileHeaderBytes + layout.headerBytes + layout.paletteEntries * 4;
  layout.imageBytes = bitmap.Stride() * static_cast<std::size_t>(bitmap.Height());
  if (layout.imageBytes > 0xFFFFFFFFu - layout.pixelOffset) {
    throw base::Error("The picture is too large for a BMP file");
  }
  return layout;
}

// BITMAPFILEHEADER, then BITMAPINFOHEADER or BITMAPV4HEADER.
void PutHeaders(LittleEndianWriter& w, const Bitmap& bitmap, const BmpLayout& layout) {
  w.U8('B');
  w.U8('M');
  w.U32(static_cast<std::uint32_t>(layout.pixelOffset + layout.imageBytes));
  w.U32(0);
  w.U32(layout.pixelOffset);
  // BITMAPINFOHEADER, the first 40 bytes of the V4 header as well. A positive height: rows bottom-up, which
  // every reader understands.
  w.U32(layout.headerBytes);
  w.I32(bitmap.Width());
  w.I32(bitmap.Height());
  w.U16(1);
  w.U16(static_cast<std::uint16_t>(bitmap.Depth()));
  w.U32(layout.v4 ? kBiBitfields : kBiRgb);
  w.U32(static_cast<std::uint32_t>(layout.imageBytes));
  w.I32(kPixelsPerMetre);
  w.I32(kPixelsPerMetre);
  w.U32(layout.paletteEntries);
  w.U32(0);
  if (layout.v4) {
    w.U32(0x00FF0000);                       // red mask
    w.U32(0x0000FF00);                       // green mask
    w.U32(0x000000FF);                       // blue mask
    w.U32(bitmap.Alpha() ? 0xFF000000 : 0);  // alpha mask
    w.U32(kLcsSRgb);
    for (int i = 0; i < 9 + 3; ++i) {  // endpoints and gamma, unused with sRGB
      w.U32(0);
    }
  }
}

// The palette, padded with black to its entries; each entry blue, green, red, 0.
void PutPalette(LittleEndianWriter& w, const Bitmap& bitmap, std::uint32_t entries) {
  const auto& palette = bitmap.Palette();
  for (std::uint32_t i = 0; i < entries; ++i) {
    const Rgb c = i < palette.size() ? palette[i] : Rgb{};
    w.U8(c.b);
    w.U8(c.g);
    w.U8(c.r);
    w.U8(0);
  }
}

// The rows bottom-up, each padded with zeros to the stride: indices as stored, deeper pixels as blue,
// green, red (and alpha at 32 bits).
void PutRows(std::vector<std::uint8_t>& out, const Bitmap& bitmap) {
  LittleEndianWriter w(out);
  const int depth = bitmap.Depth();
  for (int y = bitmap.Height() - 1; y >= 0; --y) {
    const std::uint8_t* row = bitmap.Row(y);
    const std::size_t start = out.size();
    if (depth <= 8) {
      out.insert(out.end(), row, row + bitmap.Stride());
      continue;
    }
    const int bytesPerPixel = depth / 8;
    for (int x = 0; x < bitmap.Width(); ++x) {
      const std::uint8_t* p = row + static_cast<std::size_t>(x) * bytesPerPixel;
      const std::uint8_t a = depth == 32 && bitmap.Alpha() ? p[3] : 0;
      w.U8(Unblend(p[2], a));
      w.U8(Unblend(p[1], a));
      w.U8(Unblend(p[0], a));
      if (depth == 32) {
        w.U8(a);
      }
    }
    out.resize(start + bitmap.Stride(), 0);
  }
}

}  // namespace

std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap) {
  if (bitmap.Empty()) {
    throw base::Error("Cannot save an empty picture as BMP");
  }
  const BmpLayout layout = LayoutOf(bitmap);
  std::vector<std::uint8_t> out;
  out.reserve(layout.pixelOffset + layout.imageBytes);
  LittleEndianWriter w(out);
  PutHeaders(w, bitmap, layout);
  PutPalette(w, bitmap, layout.paletteEntries);
  PutRows(out, bitmap);
  return out;
}

}  // namespace imaging
