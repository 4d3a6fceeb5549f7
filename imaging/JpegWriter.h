#pragma once

#include <cstdint>
#include <vector>

#include "imaging/Bitmap.h"

namespace imaging {

// JPEG of the bitmap as the view shows it (24-bit copy, alpha not applied): baseline, three components,
// quality 90, full size. Throws base::Error for an empty bitmap or when libjpeg fails.
std::vector<std::uint8_t> EncodeJpeg(const Bitmap& bitmap);

}  // namespace imaging
