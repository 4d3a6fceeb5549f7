#pragma once

#include <cstddef>

#include "imaging/Bitmap.h"

namespace imaging::fuzz {

// A large picture takes the same paths as a small one, only longer: the costly checks (a BMP, a second
// drawing) are made for small ones only, so that no input comes near the fuzzer's time-out under the
// sanitizers.
constexpr std::size_t kMaxCheckedPixels = std::size_t{1} << 20;

inline bool SmallPicture(const Bitmap& bitmap) {
  return static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bitmap.Height()) <= kMaxCheckedPixels;
}

}  // namespace imaging::fuzz
