// QR Code charts made by the tests themselves, with libqrencode: a chart service of a test's own answers
// with them, and the window's read-back check is tried on them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace testsupport {

// A chart as grey pixels, rows top-down without padding: 0 for a dark module, 255 for light.
struct GreyChart {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The QR Code of `data` (8-bit bytes, the smallest version that holds them at level L), with the ECI
// designator `eci` in front when it is not 0, drawn with square modules of `modulePixels` and a quiet zone
// of `margin` modules. Throws std::runtime_error when libqrencode cannot encode it.
GreyChart QrChart(std::string_view data, int modulePixels, int margin = 4, unsigned eci = 0);

}  // namespace testsupport
