#pragma once

#include <cstddef>

#include "imaging/PngImage.h"

namespace imaging {

// How a PNG's image header lays out its pixels. The header has been checked (ParsePngHeader): colour type
// 0, 2, 3, 4 or 6 at a bit depth it allows.

// Samples per pixel: 1 for grey and palette, 2 for grey + alpha, 3 for colour, 4 for colour + alpha.
constexpr int PngChannelCount(int colourType) {
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

constexpr std::size_t PngBitsPerPixel(const PngHeader& h) {
  return static_cast<std::size_t>(PngChannelCount(h.colourType)) * static_cast<std::size_t>(h.bitDepth);
}

// Bytes of a row (without its filter byte) of width pixels: rows are packed and start on a byte.
constexpr std::size_t PngRowBytes(const PngHeader& h, std::size_t width) {
  return (width * PngBitsPerPixel(h) + 7) / 8;
}

}  // namespace imaging
