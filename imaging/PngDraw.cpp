#include "imaging/PngDraw.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/PngChunks.h"
#include "imaging/PngLayout.h"

namespace imaging {

namespace {

struct PngColours {
  std::vector<Rgb> palette;          // PLTE, or the grey ramp of a grey image
  std::vector<std::uint8_t> alphas;  // tRNS of a palette image
  bool hasTransparency = false;      // a tRNS chunk of any kind
};

PngColours CollectColours(const std::vector<PngChunk>& chunks, const PngHeader& h) {
  PngColours colours;
  const bool grey = h.colourType == 0 || h.colourType == 4;
  if (grey) {
    const int levels = 1 << std::min(h.bitDepth, 8);
    for (int i = 0; i < levels; ++i) {
      const auto v = static_cast<std::uint8_t>(i * 255 / (levels - 1));
      colours.palette.push_back({v, v, v});
    }
  }
  for (const PngChunk& chunk : chunks) {
    if (IsChunkType(chunk.type, "PLTE") && h.colourType == 3) {
      const std::size_t count = std::min<std::size_t>(chunk.data.size() / 3, 256);
      for (std::size_t i = 0; i < count; ++i) {
        colours.palette.push_back({chunk.data[3 * i], chunk.data[3 * i + 1], chunk.data[3 * i + 2]});
      }
    } else if (IsChunkType(chunk.type, "tRNS")) {
      colours.hasTransparency = true;
      if (h.colourType == 3) {
        colours.alphas.assign(
            chunk.data.begin(),
            chunk.data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(chunk.data.size(), 256)));
      }
    }
  }
  return colours;
}

// Sample x of channel c in a row, reduced to 8 bits (16-bit samples keep their high byte).
unsigned Sample8(const std::uint8_t* row, std::size_t x, int channel, const PngHeader& h) {
  const std::size_t channels = static_cast<std::size_t>(PngChannelCount(h.colourType));
  if (h.bitDepth == 16) {
    return row[(x * channels + static_cast<std::size_t>(channel)) * 2];
  }
  if (h.bitDepth == 8) {
    return row[x * channels + static_cast<std::size_t>(channel)];
  }
  const std::size_t bit = x * static_cast<std::size_t>(h.bitDepth);
  return (row[bit / 8] >> (8 - h.bitDepth - static_cast<int>(bit % 8))) & ((1u << h.bitDepth) - 1);
}

std::uint8_t BlendOntoBlack(unsigned colour, unsigned alpha) {
  return static_cast<std::uint8_t>((colour * alpha + 127) / 255);
}

// The colour and alpha of pixel x of a row of an image with partial transparency.
void BlendedPixel(const std::uint8_t* row, std::size_t x, const PngHeader& h, const PngColours& colours,
                  std::uint8_t* dst) {
  Rgb c;
  unsigned a = 255;
  if (h.colourType == 3) {
    const unsigned index = Sample8(row, x, 0, h);
    c = index < colours.palette.size() ? colours.palette[index] : Rgb{};
    a = index < colours.alphas.size() ? colours.alphas[index] : 255;
  } else if (h.colourType == 4) {
    const auto v = static_cast<std::uint8_t>(Sample8(row, x, 0, h));
    c = {v, v, v};
    a = Sample8(row, x, 1, h);
  } else {
    c = {static_cast<std::uint8_t>(Sample8(row, x, 0, h)), static_cast<std::uint8_t>(Sample8(row, x, 1, h)),
         static_cast<std::uint8_t>(Sample8(row, x, 2, h))};
    a = Sample8(row, x, 3, h);
  }
  dst[0] = BlendOntoBlack(c.r, a);
  dst[1] = BlendOntoBlack(c.g, a);
  dst[2] = BlendOntoBlack(c.b, a);
  dst[3] = static_cast<std::uint8_t>(a);
}

// 32 bits with alpha, each pixel blended onto black.
Bitmap DrawBlended(const PngImage& png, const PngColours& colours) {
  const PngHeader& h = png.Header();
  const std::size_t rowBytes = png.RowBytes();
  Bitmap out(h.width, h.height, 32);
  out.SetAlpha(true);
  for (int y = 0; y < h.height; ++y) {
    const std::uint8_t* row = png.Rows().data() + static_cast<std::size_t>(y) * rowBytes;
    std::uint8_t* dst = out.Row(y);
    for (std::size_t x = 0; x < static_cast<std::size_t>(h.width); ++x, dst += 4) {
      BlendedPixel(row, x, h, colours, dst);
    }
  }
  return out;
}

// The pixels as stored, at the depth the bit depth gives: 1-bit rows, 4-bit rows and 8-bit palette rows
// copied as they are (the same packing, most significant bits first), 2-bit rows spread to 4 bits, and grey
// and colour samples cut to 8 bits in 24-bit pixels.
Bitmap CopyAsStored(const PngImage& png) {
  const PngHeader& h = png.Header();
  const std::size_t rowBytes = png.RowBytes();
  const auto width = static_cast<std::size_t>(h.width);
  const int depth = h.bitDepth == 1 ? 1 : h.bitDepth <= 4 ? 4 : h.colourType == 3 ? 8 : 24;
  Bitmap out(h.width, h.height, depth);
  for (int y = 0; y < h.height; ++y) {
    const std::uint8_t* row = png.Rows().data() + static_cast<std::size_t>(y) * rowBytes;
    std::uint8_t* dst = out.Row(y);
    if (depth == 1 || (depth == 4 && h.bitDepth == 4) || depth == 8) {
      std::memcpy(dst, row, rowBytes);
    } else if (depth == 4) {
      for (std::size_t x = 0; x < width; ++x) {
        dst[x / 2] = static_cast<std::uint8_t>(dst[x / 2] | (Sample8(row, x, 0, h) << ((x % 2) ? 0 : 4)));
      }
    } else {
      for (std::size_t x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          dst[3 * x + static_cast<std::size_t>(c)] =
              static_cast<std::uint8_t>(Sample8(row, x, h.colourType == 2 ? c : 0, h));
        }
      }
    }
  }
  return out;
}

}  // namespace

Bitmap DrawPng(const PngImage& png) {
  const PngHeader& h = png.Header();
  PngColours colours = CollectColours(png.Chunks(), h);
  const std::size_t opaqueBelow = static_cast<std::size_t>(
      std::count_if(colours.alphas.begin(), colours.alphas.end(), [](std::uint8_t a) { return a < 255; }));
  const bool partial = h.colourType == 4 || h.colourType == 6 ||
                       (h.colourType == 3 && colours.hasTransparency && opaqueBelow != 1);
  Bitmap out = partial ? DrawBlended(png, colours) : CopyAsStored(png);
  out.Palette() = std::move(colours.palette);
  return out;
}

}  // namespace imaging
