#pragma once

#include <vector>

namespace imaging {

// The order in which a GIF frame of height rows (height >= 0) stores them: top-down, or, when interlaced,
// in four passes starting at rows 0, 4, 2, 1 and stepping 8, 8, 4, 2. Each row appears once.
std::vector<int> GifRowOrder(int height, bool interlaced);

}  // namespace imaging
