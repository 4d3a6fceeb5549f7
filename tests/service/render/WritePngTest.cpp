#include "service/render/WritePng.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/service/support/DecodeQr.h"

namespace service {
namespace {

ChartRaster Stripes(int width, int height) {
  ChartRaster raster;
  raster.width = width;
  raster.height = height;
  raster.rows.assign(static_cast<std::size_t>(width) * 2, 1);
  for (int x = 0; x < width; x += 2) raster.rows[static_cast<std::size_t>(width + x)] = 0;
  for (int y = 0; y < height; ++y) raster.rowOfLine.push_back(y % 2);
  return raster;
}

// libpng refuses an empty image from inside png_set_IHDR, by longjmp: the writer must turn that into an
// exception with libpng's reason and leave the per-thread memory fit for the next image.
TEST(WritePng, TurnsLibpngErrorsIntoExceptionsAndRecovers) {
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse ? "per-thread memory" : "malloc");
    PngOptions options;
    options.reuseMemory = reuse;
    try {
      WritePng(Stripes(8, 0), options);
      ADD_FAILURE() << "an image without rows was written";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("libpng cannot write the image: Invalid IHDR data"),
                std::string::npos)
          << error.what();
    }
    const servicetest::DecodedImage image = servicetest::DecodeQrImage(WritePng(Stripes(9, 3), options));
    ASSERT_TRUE(image.ok) << image.error;
    const std::vector<std::uint8_t> expected = {255, 255, 255, 255, 255, 255, 255, 255, 255,
                                                0,   255, 0,   255, 0,   255, 0,   255, 0,
                                                255, 255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_EQ(image.grey, expected);
  }
}

}  // namespace
}  // namespace service
