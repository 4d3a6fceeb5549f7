#pragma once

#include <array>

namespace chart {

// The level letters sent as chld, indexed by base::ErrorCorrectionLevel.
inline constexpr std::array<const char*, 4> ErrorCorrectionLevels = {
    "L",  // ErrorCorrectionLevel::L: recovers up to 7% data loss (the default)
    "M",  // ErrorCorrectionLevel::M: up to 15%
    "Q",  // ErrorCorrectionLevel::Q: up to 25%
    "H",  // ErrorCorrectionLevel::H: up to 30%
};

}  // namespace chart
