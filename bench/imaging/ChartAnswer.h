#pragma once

#include <cstdint>
#include <vector>

namespace imaging::bench {

// A 500 x 500 chart answer as libpng writes it: a 1-bit grey QR-like picture, dark and light square modules
// in a fixed speckle, white quiet zone.
const std::vector<std::uint8_t>& ChartAnswer();

}  // namespace imaging::bench
