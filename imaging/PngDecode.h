#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/PngImage.h"

namespace imaging {

// What libpng made of a PNG file: its rows, or why and where it gave up.
struct PngDecoded {
  bool ok = false;
  // On success: the rows, top-down, unfiltered and de-interlaced, PngRowBytes(header, width) each.
  std::vector<std::uint8_t> rows;
  // On failure: libpng's text, and how many bytes of the file it had read (the failing chunk holds the last).
  std::string failure;
  std::size_t readUpTo = 0;
};

// Decodes the image data of file (the signature to the end of IEND, already walked by WalkPngChunks, which
// gave header) with libpng, within the holder's limits: at most PngImage::kMaxWidth x kMaxHeight, and at
// most 8 MiB for one ancillary chunk and 1,000 of them in libpng's own keeping; its benign errors are
// allowed, its warnings ignored. A fault libpng finds in the data comes back in the result; throws
// base::Error only when memory runs out or libpng reads the header otherwise than header says.
PngDecoded DecodePngRows(std::span<const std::uint8_t> file, const PngHeader& header);

}  // namespace imaging
