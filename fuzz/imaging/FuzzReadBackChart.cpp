// A chart answer's pixels are whatever the server drew: the read-back check reads any picture and any data
// sent, and always comes to one of its four verdicts.
//
// Input: a byte for the picture's width (1 to 255), a byte for the length of the data sent, the data, then
// the picture's grey pixels, row by row (at most 255 rows; a last row cut short is left out).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "imaging/Bitmap.h"
#include "imaging/ReadBackChart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || data[0] == 0 || size - 2 < data[1]) return 0;
  const int width = data[0];
  const std::string_view sent(reinterpret_cast<const char*>(data + 2), data[1]);
  const std::uint8_t* pixels = data + 2 + data[1];
  const std::size_t left = size - 2 - data[1];
  const int height = static_cast<int>(std::min<std::size_t>(left / static_cast<std::size_t>(width), 255));
  imaging::Bitmap chart(width, height, 8);
  for (int grey = 0; grey < 256; ++grey) {
    const auto level = static_cast<std::uint8_t>(grey);
    chart.Palette().push_back({level, level, level});
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) chart.Row(y)[x] = pixels[static_cast<std::size_t>(y) * width + x];
  }
  const imaging::ReadBackVerdict verdict = imaging::ReadBackChart(chart, sent);
  const std::string_view text = verdict.text;
  const bool known = text == "Scans as typed." || text.starts_with("Scans as typed, but its modules") ||
                     text.starts_with("Does not scan: ") || text.starts_with("Scans as other text: \"");
  if (!known) std::abort();
  return 0;
}
