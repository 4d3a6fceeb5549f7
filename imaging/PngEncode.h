#pragma once

#include <cstdint>
#include <vector>

#include "imaging/PngImage.h"

namespace imaging {

// The PNG file of a holder that HasImage(): the signature, then the kept chunks in their order, the image
// data compressed anew in place of the IDAT chunks (zlib level 7, filter Sub on every row, Adam7 only when
// the file read was interlaced, IDAT chunks of at most PngImage::kMaxIdatBytes), leaving out the chunks that
// StaysTrueWhenRecompressed refuses. Throws base::Error when zlib fails or has no memory for its state, and
// std::bad_alloc when memory for the file runs out.
std::vector<std::uint8_t> EncodePng(const PngImage& png);

}  // namespace imaging
