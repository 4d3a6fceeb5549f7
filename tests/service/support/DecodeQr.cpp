/*
 * Turns a rendered chart back into data for the tests. DecodeQrImage tells PNG from GIF by its
 * signature and reads it into one 8-bit grey value per pixel through libpng or giflib.
 * DecodeQrPixels then runs ZXing for QR Codes only and fills in the carried bytes, the text and
 * the ECI numbers. A failure leaves ok or qrFound false, with a reason in error.
 */
#include "tests/service/support/DecodeQr.h"

// Defined before ZXing's header is read, so that the text ZXing returns is UTF-8 in a std::string.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace servicetest {
namespace {

// libpng's simplified reading API reports errors through its return values and keeps its own setjmp.
bool ReadPng(std::string_view bytes, DecodedImage& out) {
  png_image image;
  // The simplified API needs a zeroed png_image with its version set before begin_read.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    out.error = std::string("libpng: ") + image.message;
    return false;
  }
  // Set after begin_read, which fills in the file's own format. finish_read then converts to one
  // grey byte per pixel, and PNG_IMAGE_SIZE sizes the buffer from this format.
  image.format = PNG_FORMAT_GRAY;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.grey.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.grey.data(), 0, nullptr)) {
    out.error = std::string("libpng: ") + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

struct GifSource {
  std::string_view bytes;
  std::size_t pos = 0;
};

// The read callback for giflib. It copies at most the bytes left, so a truncated GIF yields a
// short count rather than a read past the end.
int ReadGifBytes(GifFileType* gif, GifByteType* to, int count) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(count), source->bytes.size() - source->pos);
  std::memcpy(to, source->bytes.data() + source->pos, n);
  source->pos += n;
  return static_cast<int>(n);
}

bool ReadGif(std::string_view bytes, DecodedImage& out) {
  GifSource source{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, ReadGifBytes, &error));
  if (!gif) {
    out.error = std::string("giflib: ") + GifErrorString(error);
    return false;
  }
  if (DGifSlurp(gif.get()) != GIF_OK) {
    out.error = std::string("giflib: ") + GifErrorString(gif->Error);
    return false;
  }
  if (gif->ImageCount < 1) {
    out.error = "giflib: no frame";
    return false;
  }
  const SavedImage& frame = gif->SavedImages[0];
  const GifImageDesc& desc = frame.ImageDesc;
  // A local colour table takes precedence over the global one.
  const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!map) {
    out.error = "giflib: no colour table";
    return false;
  }
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  // The buffer starts white, so pixels the frame does not cover stay white, and frame pixels past
  // the screen are dropped.
  out.grey.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 255);
  for (int y = 0; y < desc.Height; ++y) {
    for (int x = 0; x < desc.Width; ++x) {
      const int px = desc.Left + x, py = desc.Top + y;
      if (px >= out.width || py >= out.height) continue;
      const int index = frame.RasterBits[static_cast<std::size_t>(y) * desc.Width + x];
      if (index >= map->ColorCount) {
        out.error = "giflib: colour index outside the table";
        return false;
      }
      const GifColorType c = map->Colors[index];
      // Integer luma with weights 0.299, 0.587 and 0.114: black gives 0 and white gives 255.
      out.grey[static_cast<std::size_t>(py) * out.width + px] =
          static_cast<std::uint8_t>((c.Red * 299 + c.Green * 587 + c.Blue * 114) / 1000);
    }
  }
  return true;
}

// The ECI numbers in ZXing's ECI-protocol bytes, where each designator appears as a backslash and six
// digits (a literal backslash is doubled).
std::string EciNumbers(const ZXing::ByteArray& eciBytes) {
  std::string numbers;
  for (std::size_t i = 0; i < eciBytes.size(); ++i) {
    if (eciBytes[i] != '\\') continue;
    if (i + 1 < eciBytes.size() && eciBytes[i + 1] == '\\') {
      ++i;
      continue;
    }
    // Fewer than six characters after the backslash end the scan.
    if (i + 6 >= eciBytes.size()) break;
    const std::string digits(eciBytes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                             eciBytes.begin() + static_cast<std::ptrdiff_t>(i) + 7);
    if (!numbers.empty()) numbers += ',';
    // stoi drops leading zeros, so "000026" becomes "26", and several designators join with
    // commas, as in "3,20".
    numbers += std::to_string(std::stoi(digits));
    i += 6;
  }
  return numbers;
}

}  // namespace

DecodedImage DecodeQrImage(std::string_view bytes) {
  DecodedImage out;
  if (bytes.starts_with("\x89PNG")) {
    out.ok = ReadPng(bytes, out);
  } else if (bytes.starts_with("GIF8")) {
    out.ok = ReadGif(bytes, out);
  } else {
    out.error = "neither a PNG nor a GIF";
  }
  // On success the pixels move into DecodeQrPixels, which builds a fresh result.
  return out.ok ? DecodeQrPixels(out.width, out.height, std::move(out.grey)) : out;
}

DecodedImage DecodeQrPixels(int width, int height, std::vector<std::uint8_t> grey) {
  DecodedImage out;
  out.width = width;
  out.height = height;
  out.grey = std::move(grey);
  out.ok = width > 0 && height > 0 &&
           out.grey.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (!out.ok) {
    out.error = "the pixels do not fill the size given";
    return out;
  }
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(false);
  const ZXing::ImageView view(out.grey.data(), out.width, out.height, ZXing::ImageFormat::Lum);
  ZXing::Result result = ZXing::ReadBarcode(view, hints);
  if (!result.isValid()) {
    // A symbol without quiet zone defeats the finder; the pure-image path reads it.
    hints.setIsPure(true);
    result = ZXing::ReadBarcode(view, hints);
  }
  if (!result.isValid()) {
    out.error = "no QR Code found";
    return out;
  }
  out.qrFound = true;
  // bytes keeps the payload as carried, which the tests compare with Latin-1 or Shift_JIS bytes.
  // text is ZXing's reading of that payload through any ECI.
  out.bytes.assign(result.bytes().begin(), result.bytes().end());
  out.text = result.text();
  if (result.hasECI()) out.eci = EciNumbers(result.bytesECI());
  return out;
}

}  // namespace servicetest
