#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "imaging/BmpWriter.h"

namespace imaging::test {
namespace {

std::uint32_t U32At(const Bytes& b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24);
}
unsigned U16At(const Bytes& b, std::size_t at) { return b[at] | (unsigned{b[at + 1]} << 8); }

// The header fields readers disagree about when they are wrong (some use biSizeImage or bfOffBits, some
// recompute them), checked against the layout: a 14-byte file header, a 40-byte BITMAPINFOHEADER (108-byte
// BITMAPV4HEADER at 32 bits), 2^depth palette entries of 4 bytes, then rows bottom-up, each padded with
// zeros to 4 bytes.
TEST(EncodeBmp, HeaderFieldsAndRowLayoutFollowTheFormat) {
  struct Case {
    int depth;
    std::uint32_t headerBytes, paletteEntries, compression;
    std::size_t stride;  // for a width of 13
  };
  const Case cases[] = {
      {1, 40, 2, 0, 4}, {4, 40, 16, 0, 8}, {8, 40, 256, 0, 16}, {24, 40, 0, 0, 40}, {32, 108, 0, 3, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    Bitmap bitmap(13, 3, c.depth);
    const std::size_t used = (13 * static_cast<std::size_t>(c.depth) + 7) / 8;
    for (int y = 0; y < 3; ++y) {
      for (std::size_t i = 0; i < used; ++i) {
        bitmap.Row(y)[i] = static_cast<std::uint8_t>(0x10 * (y + 1) + i);
      }
    }
    const Bytes bmp = EncodeBmp(bitmap);
    const std::uint32_t offBits = 14 + c.headerBytes + 4 * c.paletteEntries;
    ASSERT_EQ(bmp.size(), offBits + c.stride * 3);
    EXPECT_EQ(std::string(bmp.begin(), bmp.begin() + 2), "BM");
    EXPECT_EQ(U32At(bmp, 2), bmp.size()) << "bfSize";
    EXPECT_EQ(U32At(bmp, 6), 0u) << "reserved";
    EXPECT_EQ(U32At(bmp, 10), offBits) << "bfOffBits";
    EXPECT_EQ(U32At(bmp, 14), c.headerBytes) << "biSize";
    EXPECT_EQ(U32At(bmp, 18), 13u) << "biWidth";
    EXPECT_EQ(U32At(bmp, 22), 3u) << "biHeight: positive, rows bottom-up";
    EXPECT_EQ(U16At(bmp, 26), 1u) << "biPlanes";
    EXPECT_EQ(U16At(bmp, 28), static_cast<unsigned>(c.depth)) << "biBitCount";
    EXPECT_EQ(U32At(bmp, 30), c.compression) << "biCompression";
    EXPECT_EQ(U32At(bmp, 34), c.stride * 3) << "biSizeImage";
    EXPECT_EQ(U32At(bmp, 46), c.paletteEntries) << "biClrUsed";
    for (int fileRow = 0; fileRow < 3; ++fileRow) {
      SCOPED_TRACE("file row " + std::to_string(fileRow));
      const std::size_t at = offBits + static_cast<std::size_t>(fileRow) * c.stride;
      if (c.depth <= 8) {  // indices as stored; the colour order of deeper pixels is left to Qt and ImageMagick
        const std::uint8_t* row = bitmap.Row(2 - fileRow);
        EXPECT_EQ(Bytes(bmp.begin() + at, bmp.begin() + at + used), Bytes(row, row + used));
      }
      EXPECT_EQ(Bytes(bmp.begin() + at + used, bmp.begin() + at + c.stride), Bytes(c.stride - used, 0)) << "padding";
    }
  }
}

}  // namespace
}  // namespace imaging::test
