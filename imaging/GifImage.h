#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/MemoryStream.h"
#include "imaging/Bitmap.h"

namespace imaging {

// An extension as it stood in the file: its function code (0xF9 graphic control, 0xFE comment, 0xFF
// application, 0x01 plain text) and its data sub-blocks, each 1 to 255 bytes.
struct GifExtension {
  int function = 0;
  std::vector<std::vector<std::uint8_t>> blocks;
};

// One frame: where it lies on the logical screen, its own colour table (empty when it uses the global one),
// the extensions that came before it, and its pixels as colour indices, width * height, rows top-down
// (already de-interlaced; `interlaced` says how it is written back).
struct GifFrame {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool interlaced = false;
  std::vector<Rgb> localColours;
  std::vector<GifExtension> extensions;
  std::vector<std::uint8_t> pixels;

  // The transparent colour index of its graphic control extension, or -1 when it has none.
  int TransparentIndex() const;
};

// The GIF holder: the last GIF answer, kept as its logical screen, global colour table and frames.
class GifImage {
 public:
  // What a file may make the reader allocate: the screen bounds the display's bitmap, the frames' total
  // the decoded pixels.
  static constexpr int kMaxScreenSide = 10000;
  static constexpr std::size_t kMaxScreenPixels = 16u << 20;
  static constexpr std::size_t kMaxFrames = 10000;
  static constexpr std::size_t kMaxTotalPixels = 64u << 20;
  // Extensions and their data sub-blocks together: each is held apart, at many times its size in the file.
  static constexpr std::size_t kMaxExtensionBlocks = 100000;

  // Reads one whole GIF from the stream's position on, after discarding the previous content. Throws
  // base::Error with a sentence for the user when the bytes are not a valid GIF; the holder then keeps the
  // logical screen and the complete frames read before the failure (nothing when the signature was wrong).
  // A frame reaching past the screen is clipped to it; a frame with no pixels, wholly off the screen, without
  // a colour table or with an index beyond its table (other than the transparent one) is a failure.
  void LoadFromStream(base::MemoryStream& Stream);

  // Appends the GIF file at the stream's position: "GIF87a" unless an extension or a pixel aspect ratio
  // needs "GIF89a". A colour table is padded with black to hold a transparent index beyond it. The file is
  // made in memory first, so a failure leaves the stream as it was. Throws base::Error "Cannot save empty
  // GIF" when there is no frame, "Cannot save the GIF image: out of memory." when memory for the file runs
  // out, "Cannot save the GIF image: <giflib's reason>" when giflib fails otherwise, and the stream's
  // StreamError when it cannot take the file.
  void SaveToStream(base::MemoryStream& Stream) const;

  bool Empty() const noexcept { return frames_.empty(); }
  void Clear() noexcept;

  int ScreenWidth() const noexcept { return screenWidth_; }
  int ScreenHeight() const noexcept { return screenHeight_; }
  int ColourResolution() const noexcept { return colourResolution_; }
  int BackgroundIndex() const noexcept { return backgroundIndex_; }
  int AspectByte() const noexcept { return aspectByte_; }
  // Empty when the GIF has no global colour table.
  const std::vector<Rgb>& GlobalColours() const noexcept { return globalColours_; }
  const std::vector<GifFrame>& Frames() const noexcept { return frames_; }
  // Extensions after the last frame, written back before the trailer.
  const std::vector<GifExtension>& TrailingExtensions() const noexcept { return trailing_; }

  // Draws the first frame into bitmap: a copy of the frame (8 bits, its palette) when it covers the whole
  // screen and has no transparent colour; otherwise the screen's size at 24 bits with the frame's palette
  // copied, first filled with the background colour (windowColour when there is no global table, or the
  // background index lies beyond it) when the frame is transparent, and the frame drawn onto it. No frame
  // gives an empty bitmap.
  void Draw(Bitmap& bitmap, Rgb windowColour) const;

 private:
  int screenWidth_ = 0;
  int screenHeight_ = 0;
  int colourResolution_ = 8;
  int backgroundIndex_ = 0;
  int aspectByte_ = 0;
  std::vector<Rgb> globalColours_;
  std::vector<GifFrame> frames_;
  std::vector<GifExtension> trailing_;
};

}  // namespace imaging
