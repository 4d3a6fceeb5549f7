/*
 * Lists a frame's rows in the order the file stores them, either plain or in the four interlace
 * passes.
 */
#include "imaging/GifRowOrder.h"

namespace imaging {

std::vector<int> GifRowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) {
      order.push_back(y);
    }
    return order;
  }
  constexpr int kStart[4] = {0, 4, 2, 1};
  constexpr int kStep[4] = {8, 8, 4, 2};
  // For example, a height of 5 gives rows 0, 4, 2, 1, 3.
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) {
      order.push_back(y);
    }
  }
  return order;
}

}  // namespace imaging
