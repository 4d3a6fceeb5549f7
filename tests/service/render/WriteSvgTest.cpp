/*
 * Renders every kRows chart as SVG and as PNG from the same query, and rasterises the SVG through
 * librsvg. Its pixels must equal the PNG's one for one, and ZXing must read the data from them.
 * Content type, equal headers, well-formed XML, a single path and a size bound are checked too.
 */
#include "service/render/WriteSvg.h"

#include <gtest/gtest.h>

#include <string>

#include "service/render/RenderChart.h"
#include "tests/service/support/DecodeQr.h"
#include "tests/service/support/RunProgram.h"

namespace service {
namespace {

using servicetest::DecodedImage;
using servicetest::DecodeQrImage;

struct Row {
  const char* name;
  int width, height;
  Level level;
  int margin;
  std::string data;
};

// In the version 39 row, 173 modules plus a margin of 4 on each side make 181, and 500 / 181
// leaves two pixels per module.
const Row kRows[] = {
    {"typical", 300, 300, Level::L, 4, "https://halvane.example/vantile\r\n"},
    {"wider than high", 250, 180, Level::M, 4, "Gr\xC3\xBC\xC3\x9F" "e"},
    {"higher than wide", 180, 250, Level::Q, 2, "\xE6\x9D\xB1\xE4\xBA\xAC"},
    {"odd pixels left over", 547, 548, Level::H, 4, "ISO 12345 ABCDEFGHIJKLMNOP 0000111122223333"},
    {"one pixel per module, no margin", 41, 41, Level::L, 0, "a"},
    {"the symbol fills the image", 21, 21, Level::L, 0, "a"},
    {"wide margin", 301, 299, Level::L, 10, "a"},
    {"wide and flat", 1000, 300, Level::M, 4, std::string(100, 'a')},
    {"version 39 at H, two pixels per module", 500, 500, Level::H, 4, std::string(1200, 'x')},
};

ChartQuery Query(const Row& row, ImageFormat format) {
  ChartQuery query;
  query.width = row.width;
  query.height = row.height;
  query.level = row.level;
  query.margin = row.margin;
  query.data = row.data;
  query.format = format;
  return query;
}

// librsvg rasterises the SVG at 1:1 into exactly the pixels of the PNG answer, and ZXing reads it.
TEST(WriteSvg, RasterisedByLibrsvgEqualsThePngAnswer) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const Answer svg = RenderChart(Query(row, ImageFormat::Svg));
    const Answer png = RenderChart(Query(row, ImageFormat::Png));
    ASSERT_EQ(svg.status, 200) << svg.body;
    ASSERT_EQ(png.status, 200) << png.body;
    EXPECT_EQ(svg.contentType, "image/svg+xml");
    EXPECT_EQ(svg.headers, png.headers);
    EXPECT_EQ(servicetest::XmlProblems(svg.body), "");
    // Equal first and last positions mean the body holds no second "<path".
    EXPECT_EQ(svg.body.find("<path"), svg.body.rfind("<path")) << "one path for all the dark modules";

    std::string why;
    const DecodedImage raster = DecodeQrImage(servicetest::RasteriseSvg(svg.body, why));
    ASSERT_TRUE(raster.ok) << why << raster.error;
    const DecodedImage expected = DecodeQrImage(png.body);
    ASSERT_TRUE(expected.ok) << expected.error;
    ASSERT_EQ(raster.width, row.width);
    ASSERT_EQ(raster.height, row.height);
    std::size_t differing = 0, first = 0;
    for (std::size_t i = 0; i < raster.grey.size(); ++i) {
      // The post-increment tests the old count, so first keeps the index of the first mismatch
      // while every mismatch is still counted.
      if (raster.grey[i] != expected.grey[i] && differing++ == 0) first = i;
    }
    // The index maps back to x and y through the row width.
    EXPECT_EQ(differing, 0u) << "first at " << first % row.width << "," << first / row.width << ": "
                             << int{raster.grey[first]} << " instead of " << int{expected.grey[first]};
    ASSERT_TRUE(raster.qrFound) << raster.error;
    EXPECT_EQ(raster.bytes, row.data);
  }
}

TEST(WriteSvg, ATypicalChartTakesAFewKilobytes) {
  const Answer svg = RenderChart(Query(kRows[0], ImageFormat::Svg));
  ASSERT_EQ(svg.status, 200);
  EXPECT_LT(svg.body.size(), 4096u);
}

}  // namespace
}  // namespace service
