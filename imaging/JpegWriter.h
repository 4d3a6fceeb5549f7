#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {

// JPEG of the bitmap as the view shows it (24-bit copy, alpha not applied): baseline, three components,
// quality 90, full size. Throws base::Error "Cannot save an empty picture as JPEG" for an empty bitmap, and
// "The JPEG could not be made: <libjpeg's reason>" when libjpeg fails: "Insufficient memory (case 10)" when
// memory for the output runs out, "Maximum supported image dimension is 65500 pixels" for a wider or taller
// bitmap.
std::vector<std::uint8_t> EncodeJpeg(const Bitmap& bitmap);

}  // namespace imaging
