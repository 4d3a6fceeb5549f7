#include "imaging/ReadBackChart.h"

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/Utf8.h"

namespace imaging {

namespace {

constexpr std::uint8_t kDarkBelow = 128;    // a luminance under this is a dark module
constexpr std::size_t kShownCharacters = 40;  // of the other text, in "Scans as other text: ..."

// The chart as ZXing reads it: one luminance byte a pixel, rows top-down without padding.
std::vector<std::uint8_t> Luminance(const Bitmap& chart) {
  const std::vector<std::uint32_t> pixels = OpaquePixels(chart);
  std::vector<std::uint8_t> grey(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const std::uint32_t p = pixels[i];
    grey[i] = static_cast<std::uint8_t>((((p >> 16) & 0xFF) * 299 + ((p >> 8) & 0xFF) * 587 + (p & 0xFF) * 114) / 1000);
  }
  return grey;
}

// The width of one module in pixels, measured on the diagonal from the symbol's top-left corner inwards,
// across its finder pattern: rings of 1, 1, 3, 1 and 1 modules, dark, light, dark, light, dark. 0 when that
// pattern is not where ZXing says the corner is.
double ModuleWidth(const std::vector<std::uint8_t>& grey, int width, int height, const ZXing::Position& where) {
  const ZXing::PointI corner = where.topLeft();
  const ZXing::PointI across = where.bottomRight();
  const int dx = across.x >= corner.x ? 1 : -1;
  const int dy = across.y >= corner.y ? 1 : -1;
  // ZXing places the corner to within a pixel: start two outside it, in the quiet zone or off the image.
  int x = corner.x - 2 * dx;
  int y = corner.y - 2 * dy;
  const auto inside = [&] { return x >= 0 && y >= 0 && x < width && y < height; };
  const auto dark = [&] { return grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                      static_cast<std::size_t>(x)] < kDarkBelow; };
  for (int step = 0; step < 4 && !inside(); ++step) x += dx, y += dy;
  while (inside() && !dark()) x += dx, y += dy;
  int runs[5] = {};
  int total = 0;
  for (int ring = 0; ring < 5; ++ring) {
    const bool wantDark = ring % 2 == 0;
    while (inside() && dark() == wantDark) ++runs[ring], x += dx, y += dy;
    if (runs[ring] == 0) return 0;
    total += runs[ring];
  }
  const double module = total / 7.0;
  // Each ring within half a module of its share, as in any finder pattern a reader accepts.
  constexpr int kShare[5] = {1, 1, 3, 1, 1};
  for (int ring = 0; ring < 5; ++ring) {
    if (std::abs(runs[ring] - kShare[ring] * module) > module / 2 + 1) return 0;
  }
  return module;
}

// The start of `text` (UTF-8) for one short line: at most kShownCharacters characters, each control
// character a blank, "…" where it goes on.
std::string StartOf(const std::string& text) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  std::string start;
  std::size_t at = 0;
  for (std::size_t shown = 0; at < bytes.size() && shown < kShownCharacters; ++shown) {
    const std::optional<char32_t> code = base::DecodeUtf8(bytes, at);
    if (!code) {
      base::AppendUtf8(start, U'\uFFFD');
    } else if (*code < 0x20 || (*code >= 0x7F && *code < 0xA0)) {
      start += ' ';
    } else {
      base::AppendUtf8(start, *code);
    }
  }
  if (at < bytes.size()) start += "\u2026";
  return start;
}

}  // namespace

ReadBackVerdict ReadBackChart(const Bitmap& chart, std::string_view sent) {
  if (chart.Empty()) return {ReadBack::NoSymbol, "Does not scan: the chart is empty."};
  const std::vector<std::uint8_t> grey = Luminance(chart);
  const ZXing::ImageView view(grey.data(), chart.Width(), chart.Height(), ZXing::ImageFormat::Lum);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  // Not as a pure picture, though a chart is one: ZXing 1.4's reader of pure pictures stops the program on
  // an assertion for some pictures (fuzz/imaging found them), and any picture may come from the service.
  // The other reader says nothing of a symbol it found but could not decode: both are "cannot be read".
  const ZXing::Result result = ZXing::ReadBarcode(view, hints);
  if (!result.isValid()) return {ReadBack::NoSymbol, "Does not scan: no QR Code can be read in it."};

  const ZXing::ByteArray& bytes = result.bytes();
  const bool same = result.hasECI()
                        ? result.text() == sent
                        : std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == sent;
  if (!same) return {ReadBack::OtherText, "Scans as other text: \"" + StartOf(result.text()) + "\""};
  const double module = ModuleWidth(grey, chart.Width(), chart.Height(), result.position());
  if (module > 0 && std::lround(module) < 2) {
    return {ReadBack::ThinModules, kThinModulesVerdict};
  }
  return {ReadBack::AsTyped, "Scans as typed."};
}

}  // namespace imaging
