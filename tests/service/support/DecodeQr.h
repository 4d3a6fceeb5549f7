// The tests' independent reader of chart answers: decodes a PNG or GIF with libpng or giflib and reads
// the QR Code in it with ZXing, so no code of the service checks the service's own output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace servicetest {

struct DecodedImage {
  bool ok = false;
  std::string error;               // why not, when !ok
  int width = 0, height = 0;       // pixel size of the image
  std::vector<std::uint8_t> grey;  // width*height luminance, 0 black / 255 white
  bool qrFound = false;
  std::string bytes;  // the symbol's data bytes as ZXing decoded them (text as UTF-8)
  std::string eci;    // the ECI designators ZXing found, as "26" or "3,26"; empty when there are none
  std::string text;   // ZXing's text: the bytes read in the declared (or a guessed) character set, UTF-8
};

// Reads a PNG (signature "\x89PNG") or GIF ("GIF8") image, then looks for one QR Code in it. `ok` says
// whether the image could be read; `qrFound` whether a symbol was decoded in it.
DecodedImage DecodeQrImage(std::string_view pngOrGifBytes);

// Looks for one QR Code in width x height luminance pixels (rows top to bottom, no padding), such as a
// screenshot's; `ok` is true when the sizes match the pixels.
DecodedImage DecodeQrPixels(int width, int height, std::vector<std::uint8_t> grey);

}  // namespace servicetest
