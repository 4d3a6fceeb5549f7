#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/MemoryStream.h"
#include "imaging/Bitmap.h"

namespace imaging {

// One chunk as it stood in the file: its four-letter type and its data (length and CRC are recomputed when
// it is written).
struct PngChunk {
  std::array<char, 4> type{};
  std::vector<std::uint8_t> data;

  std::string Type() const { return std::string(type.data(), type.size()); }
};

// The image header (IHDR) of a PNG that was read.
struct PngHeader {
  int width = 0;
  int height = 0;
  int bitDepth = 0;    // 1, 2, 4, 8 or 16
  int colourType = 0;  // 0 grey, 2 colour, 3 palette, 4 grey + alpha, 6 colour + alpha
  bool interlaced = false;
};

// The PNG holder: the last PNG answer, kept as the chunks it was made of plus its decoded image data.
//
// Reading keeps every chunk, known or unknown, in the order of the file (cHRM excepted, and the known
// ancillary chunks that libpng skips as out of place or repeated), and decodes the image data into
// unfiltered rows at the file's own bit depth. Writing puts the kept chunks back in order
// with the image data compressed anew (zlib level 7, filter Sub on every row, IDAT chunks of at most
// 65,535 bytes, Adam7 only when the file read was interlaced); unknown ancillary chunks that are not safe
// to copy are left out, as they may describe the old compressed data.
class PngImage {
 public:
  // What a file may make the reader allocate; the chart answers are at most 1000 x 1000. The pixel count
  // bounds the display's bitmap (64 MiB at 32 bits), the byte count the decoded rows.
  static constexpr int kMaxWidth = 10000;
  static constexpr int kMaxHeight = 10000;
  static constexpr std::size_t kMaxPixels = 16u << 20;
  static constexpr std::size_t kMaxImageBytes = 64u << 20;
  static constexpr std::size_t kMaxChunks = 100000;
  static constexpr std::size_t kMaxIdatBytes = 65535;

  // Reads one whole PNG from the stream's position on, after discarding the previous content. Throws
  // base::Error with a sentence for the user when the bytes are not a valid PNG: the holder is then empty
  // when the signature was wrong, and otherwise keeps the chunks read before the failing one (but no image).
  // On success the position is just past IEND.
  void LoadFromStream(base::MemoryStream& Stream);

  // Appends the PNG file at the stream's position. Throws base::Error when there is no complete image to
  // save, or when the stream cannot take the bytes, and std::bad_alloc when memory for the file runs out
  // (EncodePng).
  void SaveToStream(base::MemoryStream& Stream) const;

  // True when the holder keeps no chunk at all (nothing read yet, or the last body had a wrong signature).
  bool Empty() const noexcept { return chunks_.empty(); }
  // True when the last read succeeded, so there are pixels to draw and to save.
  bool HasImage() const noexcept { return complete_; }
  void Clear() noexcept;

  const std::vector<PngChunk>& Chunks() const noexcept { return chunks_; }
  const PngHeader& Header() const noexcept { return header_; }
  // The decoded rows, top-down, RowBytes() each, at the file's bit depth and channel layout.
  const std::vector<std::uint8_t>& Rows() const noexcept { return rows_; }
  std::size_t RowBytes() const noexcept;

  // Draws the image into bitmap, which takes its size and the depth the display rules give it: 32 bits with
  // alpha, cleared to black and blended onto, for partial transparency; otherwise 1, 4, 8 or 24 bits by the
  // bit depth, with the pixels copied as stored and the palette (or the grey ramp) copied. An image-less
  // holder gives an empty bitmap.
  void Draw(Bitmap& bitmap) const;

 private:
  std::vector<PngChunk> chunks_;
  PngHeader header_;
  std::vector<std::uint8_t> rows_;
  bool complete_ = false;
};

}  // namespace imaging
