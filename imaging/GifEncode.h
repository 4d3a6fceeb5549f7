#pragma once

#include <cstdint>
#include <vector>

#include "imaging/GifImage.h"

namespace imaging {

// The GIF file of a holder with at least one frame, written by giflib into memory: "GIF87a" unless an
// extension or a pixel aspect ratio needs "GIF89a", the logical screen and global table, each frame with
// its extensions, descriptor, table and pixels compressed anew, the trailing extensions and the trailer.
// A table is padded with black to hold the highest index a frame uses (a transparent one may lie beyond the
// colours). Throws base::Error "Cannot save the GIF image: out of memory." when memory for the file runs
// out, and "Cannot save the GIF image: <giflib's reason>" when giflib fails otherwise.
std::vector<std::uint8_t> EncodeGif(const GifImage& image);

}  // namespace imaging
