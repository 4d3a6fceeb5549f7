#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {

// JPEG of the bitmap as the view shows it (24-bit copy, alpha not applied): baseline, three components,
// quality 90, full size. Throws base::Error for an empty bitmap or when libjpeg fails.
std::vector<std::uint8_t> EncodeJpeg(const Bitmap& bitmap);

// Windows bitmap file of the bitmap at its own depth: BITMAPINFOHEADER for 1, 4, 8 (with a palette of
// 2^depth entries) and 24 bits; at 32 bits a BITMAPV4HEADER with bit-field masks, including the alpha mask
// when the bitmap's alpha is on. Rows bottom-up. Throws base::Error for an empty bitmap.
std::vector<std::uint8_t> EncodeBmp(const Bitmap& bitmap);

}  // namespace imaging
