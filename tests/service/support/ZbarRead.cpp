/*
 * Hands a DecodedImage's grey pixels to zbar and returns the data of the first QR Code it finds.
 * The scanner and image are held in unique_ptrs with deleters that call zbar's destroy functions,
 * so every early return frees both.
 */
#include "tests/service/support/ZbarRead.h"

#include <zbar.h>

#include <memory>

namespace servicetest {
namespace {

struct ScannerDeleter {
  void operator()(zbar::zbar_image_scanner_t* scanner) const { zbar::zbar_image_scanner_destroy(scanner); }
};
struct ImageDeleter {
  void operator()(zbar::zbar_image_t* image) const { zbar::zbar_image_destroy(image); }
};

}  // namespace

std::string ZbarReadQr(const DecodedImage& image) {
  if (!image.ok || image.grey.empty()) return {};
  const std::unique_ptr<zbar::zbar_image_scanner_t, ScannerDeleter> scanner(zbar::zbar_image_scanner_create());
  // Turns off every symbology, then turns QR Code back on, so only QR symbols are reported.
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  const std::unique_ptr<zbar::zbar_image_t, ImageDeleter> frame(zbar::zbar_image_create());
  // Y800 is zbar's code for one 8-bit luminance byte per pixel, the layout of `grey`.
  zbar::zbar_image_set_format(frame.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(frame.get(), static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
  // zbar only reads the pixels; no cleanup handler, the DecodedImage keeps them.
  zbar::zbar_image_set_data(frame.get(), image.grey.data(), image.grey.size(), nullptr);
  // zbar_scan_image returns how many symbols it found, or a negative value on error.
  if (zbar::zbar_scan_image(scanner.get(), frame.get()) <= 0) return {};
  const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(frame.get());
  if (!symbol) return {};
  // The explicit length keeps data bytes after any NUL.
  return std::string(zbar::zbar_symbol_get_data(symbol), zbar::zbar_symbol_get_data_length(symbol));
}

}  // namespace servicetest
