#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {

// Windows bitmap file of the bitmap at its own depth: BITMAPINFOHEADER for 1, 4, 8 (with a palette of
// 2^depth entries) and 24 bits; at 32 bits a BITMAPV4HEADER with bit-field masks, including the alpha mask
// when the bitmap's alpha is on. Rows bottom-up. Throws base::Error for an empty bitmap and for one whose
// file would pass the format's 4 GiB, and std::bad_alloc when memory for the file runs out.
std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap);

}  // namespace imaging
