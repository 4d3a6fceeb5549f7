/*
 * Encodes a 17 x 9 1-bit palette bitmap as JPEG and checks its segments up to the scan: SOI and
 * EOI at the ends, the JFIF identifier, the first quantisation entry, the frame's size and three
 * components, and that APP0, the luminance table and a baseline frame come in that order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "imaging/JpegWriter.h"

namespace imaging::test {
namespace {

unsigned BigEndian16At(const Bytes& b, std::size_t at) { return (unsigned{b[at]} << 8) | b[at + 1]; }

// The markers of the JPEG up to the scan, with the offset of each segment's data.
std::vector<std::pair<int, std::size_t>> JpegMarkers(const Bytes& jpeg) {
  std::vector<std::pair<int, std::size_t>> markers;
  // Each segment is 0xFF, a marker byte and a big-endian length that counts itself, so an APP0 of
  // length 16 at offset 2 has its data at 6 and the next marker at 20; the walk stops at SOS,
  // whose coded data carries no length.
  for (std::size_t i = 2; i + 4 <= jpeg.size() && jpeg[i] == 0xFF;) {
    markers.emplace_back(jpeg[i + 1], i + 4);
    if (jpeg[i + 1] == 0xDA) {
      break;
    }
    i += 2 + BigEndian16At(jpeg, i + 2);
  }
  return markers;
}

TEST(EncodeJpeg, IsABaselineColourJfifAtQuality90) {
  Bitmap bitmap(17, 9, 1);
  bitmap.Palette() = {{0, 0, 0}, {255, 255, 255}};
  bitmap.Row(4)[1] = 0xF0;
  const Bytes jpeg = EncodeJpeg(bitmap);
  ASSERT_GT(jpeg.size(), 4u);
  EXPECT_EQ(Bytes(jpeg.begin(), jpeg.begin() + 2), (Bytes{0xFF, 0xD8}));
  EXPECT_EQ(Bytes(jpeg.end() - 2, jpeg.end()), (Bytes{0xFF, 0xD9}));
  std::string kinds;
  for (const auto& [marker, at] : JpegMarkers(jpeg)) {
    if (marker == 0xE0) {
      const auto from = jpeg.begin() + static_cast<std::ptrdiff_t>(at);
      EXPECT_EQ(std::string(from, from + 5), std::string("JFIF\0", 5));
    } else if (marker == 0xDB && jpeg[at] == 0) {
      // Quality 90 scales the base luminance table by 20 %: its first entry, 16, becomes 3.
      EXPECT_EQ(jpeg[at + 1], 3);
    } else if (marker == 0xC0) {
      // SOF data holds the precision byte, then the height and the width as big-endian 16-bit
      // values, then the component count.
      EXPECT_EQ(BigEndian16At(jpeg, at + 3), 17u) << "width";
      EXPECT_EQ(BigEndian16At(jpeg, at + 1), 9u) << "height";
      EXPECT_EQ(jpeg[at + 5], 3) << "components";
    }
    // jpeg[at] == 0 means precision 0 and table 0; segments of any other kind add nothing, so an
    // extra, missing or reordered one changes the string.
    kinds += marker == 0xE0 ? "APP0 " : marker == 0xDB && jpeg[at] == 0 ? "DQT0 " : "";
    kinds += marker == 0xC0 ? "SOF0 " : marker == 0xC2 ? "SOF2 " : "";
  }
  EXPECT_EQ(kinds, "APP0 DQT0 SOF0 ") << "JFIF, the luminance table, one baseline frame (not progressive)";
}

}  // namespace
}  // namespace imaging::test
