#pragma once

#include <array>

namespace chart {

// The level letters sent as chld, one per row of the error-correction box, in the box's order.
inline constexpr std::array<const char*, 4> ErrorCorrectionLevels = {
    "L",  // row 0: recovers up to 7% data loss (the default)
    "M",  // row 1: up to 15%
    "Q",  // row 2: up to 25%
    "H",  // row 3: up to 30%
};

}  // namespace chart
