#include "imaging/GifDraw.h"

#include <cstring>
#include <vector>

namespace imaging {

namespace {

// The frame's indices as they are, at 8 bits.
Bitmap CopyFrame(const GifFrame& frame) {
  const auto width = static_cast<std::size_t>(frame.width);
  Bitmap out(frame.width, frame.height, 8);
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(out.Row(y), frame.pixels.data() + static_cast<std::size_t>(y) * width, width);
  }
  return out;
}

// The colour a transparent frame lies on: the global table's background entry, when there is one.
Rgb BackgroundOf(const GifImage& image, Rgb windowColour) {
  const std::vector<Rgb>& global = image.GlobalColours();
  const int index = image.BackgroundIndex();
  const bool known = !global.empty() && index < static_cast<int>(global.size());
  return known ? global[static_cast<std::size_t>(index)] : windowColour;
}

void Fill(Bitmap& bitmap, Rgb colour) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      row[3 * x] = colour.r;
      row[3 * x + 1] = colour.g;
      row[3 * x + 2] = colour.b;
    }
  }
}

// Draws the frame's pixels other than its transparent ones onto the 24-bit screen, at the frame's place
// (the reader clipped it to the screen).
void DrawFrameOnto(Bitmap& screen, const GifFrame& frame, const std::vector<Rgb>& palette, int transparent) {
  const auto width = static_cast<std::size_t>(frame.width);
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* src = frame.pixels.data() + static_cast<std::size_t>(y) * width;
    std::uint8_t* dst = screen.Row(frame.top + y) + static_cast<std::size_t>(frame.left) * 3;
    for (std::size_t x = 0; x < width; ++x, dst += 3) {
      if (src[x] == transparent) {
        continue;
      }
      const Rgb c = src[x] < palette.size() ? palette[src[x]] : Rgb{};
      dst[0] = c.r;
      dst[1] = c.g;
      dst[2] = c.b;
    }
  }
}

}  // namespace

Bitmap DrawGif(const GifImage& image, Rgb windowColour) {
  const GifFrame& frame = image.Frames().front();
  const std::vector<Rgb>& palette = !frame.localColours.empty() ? frame.localColours : image.GlobalColours();
  const int transparent = frame.TransparentIndex();
  const bool wholeScreen = frame.left == 0 && frame.top == 0 && frame.width == image.ScreenWidth() &&
                           frame.height == image.ScreenHeight();
  if (wholeScreen && transparent < 0) {
    Bitmap out = CopyFrame(frame);
    out.Palette() = palette;
    return out;
  }
  Bitmap out(image.ScreenWidth(), image.ScreenHeight(), 24);
  if (transparent >= 0) {
    Fill(out, BackgroundOf(image, windowColour));
  }
  DrawFrameOnto(out, frame, palette, transparent);
  out.Palette() = palette;
  return out;
}

}  // namespace imaging
