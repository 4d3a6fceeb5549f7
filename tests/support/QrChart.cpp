/*
 * Writes `data` into a libqrencode input, with an ECI header first when `eci` is not 0, and has
 * libqrencode encode it. Each dark module is then painted as a square of `modulePixels` by
 * `modulePixels` black pixels on a white canvas that has `margin` modules of quiet zone on every
 * side. The two deleters free the input and the code on every path, throws included.
 */
#include "tests/support/QrChart.h"

#include <qrencode.h>

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace testsupport {

namespace {

struct InputDeleter {
  void operator()(QRinput* input) const { QRinput_free(input); }
};
struct CodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

GreyChart QrChart(std::string_view data, int modulePixels, int margin, unsigned eci) {
  // Version 0 lets libqrencode choose the smallest version that holds the input at level L.
  const std::unique_ptr<QRinput, InputDeleter> input(QRinput_new2(0, QR_ECLEVEL_L));
  if (!input || (eci != 0 && QRinput_appendECIheader(input.get(), eci) != 0) ||
      QRinput_append(input.get(), QR_MODE_8, static_cast<int>(data.size()),
                     reinterpret_cast<const unsigned char*>(data.data())) != 0) {
    throw std::runtime_error("libqrencode cannot take " + std::to_string(data.size()) + " bytes");
  }
  const std::unique_ptr<QRcode, CodeDeleter> code(QRcode_encodeInput(input.get()));
  if (!code) throw std::runtime_error("libqrencode cannot encode " + std::to_string(data.size()) + " bytes");
  // Modules plus a margin on both sides, times the pixels per module: a width of 21 with margin 4
  // and 3 pixels a module gives (21 + 8) * 3 = 87.
  const int side = (code->width + 2 * margin) * modulePixels;
  GreyChart chart{side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side, 255)};
  for (int row = 0; row < code->width; ++row) {
    for (int column = 0; column < code->width; ++column) {
      // Only bit 0 of a libqrencode module byte says dark; the other bits tell what kind of module
      // it is.
      if ((code->data[row * code->width + column] & 1) == 0) continue;
      for (int dy = 0; dy < modulePixels; ++dy) {
        const std::size_t y = static_cast<std::size_t>((row + margin) * modulePixels + dy);
        const std::size_t x = static_cast<std::size_t>((column + margin) * modulePixels);
        for (int dx = 0; dx < modulePixels; ++dx) chart.pixels[y * side + x + dx] = 0;
      }
    }
  }
  return chart;
}

}  // namespace testsupport
