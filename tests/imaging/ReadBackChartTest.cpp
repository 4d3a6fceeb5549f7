// The read-back check on charts drawn here from libqrencode's symbols: what each verdict says, exactly.
#include "imaging/ReadBackChart.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "tests/support/QrChart.h"

namespace {

using imaging::Bitmap;
using imaging::ReadBack;

constexpr char kScans[] = "Scans as typed.";
constexpr char kThin[] =
    "Scans as typed, but its modules are only 1 pixel wide: choose a larger size or a lower error correction "
    "before printing it.";

// The chart as a bitmap of `depth` 1 (a grey palette of two, as the service's answers come) or 24.
Bitmap BitmapOf(const testsupport::GreyChart& chart, int depth) {
  Bitmap bitmap(chart.width, chart.height, depth);
  if (depth == 1) bitmap.Palette() = {{0, 0, 0}, {255, 255, 255}};
  for (int y = 0; y < chart.height; ++y) {
    std::uint8_t* row = bitmap.Row(y);
    for (int x = 0; x < chart.width; ++x) {
      const std::uint8_t grey = chart.pixels[static_cast<std::size_t>(y) * chart.width + x];
      // Any non-zero grey sets its pixel's bit, most significant bit first: x = 10 sets 0x20 in
      // byte 1, which the palette shows as white. Depth 24 copies the grey into all three bytes.
      if (depth == 1) {
        if (grey != 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      } else {
        row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = grey;
      }
    }
  }
  return bitmap;
}

TEST(ReadBackChart, SaysWhatTheChartReadsAs) {
  const std::string home = "https://halvane.example/vantile\r\n";
  const std::string longOther = "line one\r\nline two " + std::string(60, 'x');
  struct Case {
    const char* what;
    std::string encoded;  // what the chart carries
    unsigned eci;
    int modulePixels;
    int margin;
    int depth;
    std::string sent;     // what the request carried
    ReadBack kind;
    std::string verdict;
  };
  // Modules of 2 or more pixels read back as typed, and 1-pixel modules give ThinModules at any
  // length. With Latin-1 declared, the bytes C3 and A9 read as two characters and come back
  // re-encoded as four UTF-8 bytes. OtherText quotes the decoded text, so a cut text shows only
  // its stored part. A long text keeps only its start, with each CR and LF turned into a blank and
  // an ellipsis at the end.
  const Case cases[] = {
      {"3-pixel modules", home, 0, 3, 4, 24, home, ReadBack::AsTyped, kScans},
      {"2-pixel modules, 1 bit a pixel as the service sends them", home, 0, 2, 4, 1, home, ReadBack::AsTyped, kScans},
      {"1-pixel modules", home, 0, 1, 4, 1, home, ReadBack::ThinModules, kThin},
      {"1-pixel modules, 1,999 bytes", std::string(1999, 'x'), 0, 1, 4, 1, std::string(1999, 'x'),
       ReadBack::ThinModules, kThin},
      {"UTF-8 declared, the same text", "caf\xC3\xA9", 26, 3, 4, 24, "caf\xC3\xA9", ReadBack::AsTyped, kScans},
      {"Latin-1 declared over the UTF-8 bytes: readers see other text", "caf\xC3\xA9", 3, 3, 4, 24, "caf\xC3\xA9",
       ReadBack::OtherText, "Scans as other text: \"caf\xC3\x83\xC2\xA9\""},
      {"another text", "hello", 0, 3, 4, 24, "hullo", ReadBack::OtherText, "Scans as other text: \"hello\""},
      {"a cut short text", home.substr(0, 10), 0, 3, 4, 24, home, ReadBack::OtherText,
       "Scans as other text: \"https://ha\""},
      {"a long other text: its start, line breaks as blanks", longOther, 0, 3, 4, 24, "x", ReadBack::OtherText,
       "Scans as other text: \"line one  line two xxxxxxxxxxxxxxxxxxxxx\xE2\x80\xA6\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const imaging::ReadBackVerdict verdict =
        imaging::ReadBackChart(BitmapOf(testsupport::QrChart(c.encoded, c.modulePixels, c.margin, c.eci), c.depth),
                               c.sent);
    EXPECT_EQ(verdict.kind, c.kind);
    EXPECT_EQ(verdict.text, c.verdict);
  }
}

TEST(ReadBackChart, SaysWhyAChartDoesNotScan) {
  testsupport::GreyChart blank{300, 300, std::vector<std::uint8_t>(300 * 300, 255)};
  // A version 2 symbol (25 modules) with the modules of rows 9 to 15 turned over from column 9 on: over a
  // sixth of its modules, where level L mends 7%; its finder, timing and format modules are left alone.
  testsupport::GreyChart smudged = testsupport::QrChart("https://halvane.example/vantile", 4);
  // The width is 25 modules plus a 4-module margin on each side, at 4 pixels each: 132.
  ASSERT_EQ(smudged.width, (25 + 8) * 4);
  // The pixel ranges map back to modules: y from (4 + 9) * 4 = 52 up to 80 covers module rows 9 to
  // 15 inside the margin, and x from 52 up to 116 runs to the symbol's right edge.
  for (int y = (4 + 9) * 4; y < (4 + 16) * 4; ++y) {
    for (int x = (4 + 9) * 4; x < (4 + 25) * 4; ++x) {
      std::uint8_t& pixel = smudged.pixels[static_cast<std::size_t>(y) * smudged.width + x];
      // Inverting the grey swaps dark and light modules.
      pixel = static_cast<std::uint8_t>(255 - pixel);
    }
  }
  const struct {
    const char* what;
    Bitmap chart;
    std::string verdict;
  } cases[] = {
      {"a white picture", BitmapOf(blank, 24), "Does not scan: no QR Code can be read in it."},
      {"an empty bitmap", Bitmap(), "Does not scan: the chart is empty."},
      {"a symbol smudged past its error correction", BitmapOf(smudged, 24),
       "Does not scan: no QR Code can be read in it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const imaging::ReadBackVerdict verdict = imaging::ReadBackChart(c.chart, "x");
    // Every failing chart, empty or not, gives NoSymbol; only the text says which case it is.
    EXPECT_EQ(verdict.kind, ReadBack::NoSymbol);
    EXPECT_EQ(verdict.text, c.verdict);
  }
}

}  // namespace
