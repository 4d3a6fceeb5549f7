/*
 * Exercises RenderChart from query to image file and back. Each test builds a ChartQuery, mostly
 * through Query, renders it, and reads the answer body with DecodeQrImage, which turns the PNG or
 * GIF into grey pixels and runs ZXing over them. It then compares the carried bytes, the text
 * after the character set, the ECI designator, the exact pixel layout, the raw PNG and GIF header
 * fields, or the plain-text refusal sent with status 400.
 */
#include "service/render/RenderChart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/ChartQuery.h"
#include "tests/service/support/DecodeQr.h"
#include "tests/service/support/ZbarRead.h"

namespace service {
namespace {

using servicetest::DecodedImage;
using servicetest::DecodeQrImage;

// Builds a query with the given size, level and margin. The format and encoding stay at
// ChartQuery's defaults, which the header test reads back as a PNG.
ChartQuery Query(std::string data, int width = 300, int height = 300, Level level = Level::L, int margin = 4) {
  ChartQuery query;
  query.width = width;
  query.height = height;
  query.level = level;
  query.margin = margin;
  query.data = std::move(data);
  return query;
}

constexpr Level kLevels[] = {Level::L, Level::M, Level::Q, Level::H};
constexpr ImageFormat kFormats[] = {ImageFormat::Png, ImageFormat::Gif};

struct Text {
  const char* name;
  std::string bytes;
  bool designated;  // whether the symbol should declare UTF-8
};

// Only valid UTF-8 with bytes above 0x7F expects the designator. Pure ASCII, bytes that are not
// UTF-8, and binary holding NUL bytes must all go in undeclared, byte for byte.
const Text kTexts[] = {
    {"ASCII address", "https://halvane.example/vantile", false},
    {"CR LF and spaces", "line one\r\nline two\r\n", false},
    {"Latin", "Gr\xC3\xBC\xC3\x9F" "e", true},
    {"Greek", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1", true},
    {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
    {"Arabic", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", true},
    {"CJK", "\xE6\x9D\xB1\xE4\xBA\xAC", true},
    {"emoji", "\xF0\x9F\x98\x80 ok", true},
    {"invalid UTF-8 goes in as bytes", "a\xFF\xFE b", false},
    {"binary with NUL", std::string("\0\x01\x80\0", 4), false},
};

// Ten texts at four levels in two formats make 80 renders. Comparing image.bytes with the input
// catches any transcoding of the data.
TEST(RenderChart, ZxingReadsBackEveryTextAtEveryLevelInBothFormats) {
  for (const Text& text : kTexts) {
    for (const Level level : kLevels) {
      for (const ImageFormat format : kFormats) {
        SCOPED_TRACE(std::string(text.name) + ", level " + "LMQH"[static_cast<int>(level)] +
                     (format == ImageFormat::Png ? ", PNG" : ", GIF"));
        ChartQuery query = Query(text.bytes, 300, 300, level);
        query.format = format;
        const Answer answer = RenderChart(query);
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.contentType, format == ImageFormat::Png ? "image/png" : "image/gif");
        const DecodedImage image = DecodeQrImage(answer.body);
        ASSERT_TRUE(image.qrFound) << image.error;
        EXPECT_EQ(image.bytes, text.bytes);
        EXPECT_EQ(image.eci, text.designated ? "26" : "");
      }
    }
  }
}

// zbar takes undeclared bytes for Shift_JIS in some texts; with the designator it reads them as they are.
TEST(RenderChart, ZbarReadsDesignatedTextRight) {
  // Each pair is a query at Query's defaults and the exact text zbar must return. The last row
  // mixes capitals, digits and spaces.
  const std::pair<ChartQuery, std::string> rows[] = {
      {Query("Gr\xC3\xBC\xC3\x9F" "e"), "Gr\xC3\xBC\xC3\x9F" "e"},
      {Query("\xE6\x9D\xB1\xE4\xBA\xAC"), "\xE6\x9D\xB1\xE4\xBA\xAC"},
      {Query("ISO 12345 ABCDEFGHIJKLMNOP 0000111122223333"), "ISO 12345 ABCDEFGHIJKLMNOP 0000111122223333"},
  };
  for (const auto& [query, expected] : rows) {
    SCOPED_TRACE(expected);
    const Answer answer = RenderChart(query);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(servicetest::ZbarReadQr(DecodeQrImage(answer.body)), expected);
  }
}

// The data arrives as UTF-8 and must be carried converted. image.bytes holds the symbol's bytes,
// and image.text is ZXing's reading of them through the ECI, which must give the UTF-8 back. For
// example, "ü" (C3 BC) travels as the Latin-1 byte FC under ECI 3, and U+FF71 (EF BD B1) travels
// as the one Shift_JIS byte B1 under ECI 20.
TEST(RenderChart, ConvertsToTheDeclaredEncoding) {
  struct Row {
    const char* name;
    TextEncoding encoding;
    std::string utf8;
    std::string encodedBytes;
    const char* eci;
  };
  // Even plain ASCII declares ECI 3 once Latin-1 is asked for, so the designator follows the
  // requested encoding, not the content.
  const Row rows[] = {
      {"Latin-1", TextEncoding::Latin1, "Gr\xC3\xBC\xC3\x9F" "e caf\xC3\xA9", "Gr\xFC\xDF" "e caf\xE9", "3"},
      {"Latin-1, plain ASCII", TextEncoding::Latin1, "ABC 123", "ABC 123", "3"},
      {"Shift_JIS", TextEncoding::ShiftJis, "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC",
       "\x93\x8C\x8B\x9E\x83\x5E\x83\x8F\x81\x5B", "20"},
      {"Shift_JIS, half-width kana", TextEncoding::ShiftJis, "\xEF\xBD\xB1\xEF\xBD\xB2", "\xB1\xB2", "20"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChartQuery query = Query(row.utf8);
    query.encoding = row.encoding;
    const Answer answer = RenderChart(query);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const DecodedImage image = DecodeQrImage(answer.body);
    ASSERT_TRUE(image.qrFound) << image.error;
    EXPECT_EQ(image.bytes, row.encodedBytes);
    EXPECT_EQ(image.text, row.utf8);
    EXPECT_EQ(image.eci, row.eci);
  }
}

// Characters are counted from 1 by code point: in "ab" followed by U+6771, the CJK character is
// character 3. Undecodable input is reported by byte instead: in "ok", C3, "(" the lead byte C3 at
// byte 3 has no continuation byte.
TEST(RenderChart, RefusesWhatCannotBeCarriedFaithfully) {
  struct Row {
    const char* name;
    ChartQuery query;
    std::string expected;  // the whole message line
  };
  auto encoded = [](std::string data, TextEncoding encoding, Level level = Level::L) {
    ChartQuery query = Query(std::move(data), 300, 300, level);
    query.encoding = encoding;
    return query;
  };
  // Version 1 has 21 modules, so margin 10 needs 21 + 2 × 10 = 41 pixels a side. Margin 4 needs
  // 29, which the 28-pixel side of 1000x28 lacks. The UTF-8 row holds 2 + 1271 = 1273 bytes
  // against 1272.
  const Row rows[] = {
      {"CJK in Latin-1", encoded("ab\xE6\x9D\xB1", TextEncoding::Latin1),
       "chl: character 3 (U+6771) has no ISO-8859-1 form; give choe=UTF-8 to send it as it is\n"},
      {"emoji in Shift_JIS", encoded("\xE6\x9D\xB1\xF0\x9F\x98\x80", TextEncoding::ShiftJis),
       "chl: character 2 (U+1F600) has no Shift_JIS form; give choe=UTF-8 to send it as it is\n"},
      // Shift_JIS byte 0x5C reads back as a yen sign, so a backslash would change silently.
      {"backslash in Shift_JIS", encoded("C:\\", TextEncoding::ShiftJis),
       "chl: character 3 (U+005C) has no Shift_JIS form; give choe=UTF-8 to send it as it is\n"},
      {"invalid UTF-8 for Latin-1", encoded("ok\xC3(", TextEncoding::Latin1),
       "chl: byte 3 is not UTF-8; with choe=ISO-8859-1 the data must be UTF-8 text\n"},
      {"surrogate for Shift_JIS", encoded("\xED\xA0\x80", TextEncoding::ShiftJis),
       "chl: byte 1 is not UTF-8; with choe=Shift_JIS the data must be UTF-8 text\n"},
      {"contract example", Query(std::string(3200, 'a'), 300, 300, Level::H),
       "chl: 3200 bytes do not fit a QR Code at level H (at most 1273 bytes)\n"},
      {"one over at L", Query(std::string(2954, 'q'), 300, 300, Level::L),
       "chl: 2954 bytes do not fit a QR Code at level L (at most 2953 bytes)\n"},
      // The UTF-8 designator takes 12 bits of the symbol, so one byte less fits.
      {"designated text one over at H", Query("\xC3\xA9" + std::string(1271, 'a'), 300, 300, Level::H),
       "chl: 1273 bytes do not fit a QR Code at level H (at most 1273 bytes; 1272 after the character set "
       "designator)\n"},
      {"contract size example", Query("a", 40, 40, Level::L, 10),
       "chs: 40x40 is too small for this data; it needs at least 41x41\n"},
      {"too small, uses the shorter side", Query("a", 1000, 28, Level::L, 4),
       "chs: 1000x28 is too small for this data; it needs at least 29x29\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Answer answer = RenderChart(row.query);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(answer.body, row.expected);
  }
}

// Each level's length is the most version 40 carries for lower-case text, the same maxima the
// refusal messages quote. The last row gives up one byte to the UTF-8 designator.
TEST(RenderChart, FillsVersion40AtEachLevelsLimit) {
  struct Row {
    Level level;
    std::string data;
  };
  const Row rows[] = {
      {Level::L, std::string(2953, 'x')},
      {Level::M, std::string(2331, 'x')},
      {Level::Q, std::string(1663, 'x')},
      {Level::H, std::string(1273, 'x')},
      {Level::H, "\xC3\xA9" + std::string(1270, 'x')},  // 1272 bytes after the designator
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("level ") + "LMQH"[static_cast<int>(row.level)]);
    // 354 pixels hold 177 modules of two pixels exactly, with no margin: version 40 fills the image.
    const Answer answer = RenderChart(Query(row.data, 354, 354, row.level, 0));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const DecodedImage image = DecodeQrImage(answer.body);
    ASSERT_TRUE(image.qrFound) << image.error;
    EXPECT_EQ(image.bytes, row.data);
    // grey is row-major, so index 0 is pixel 0,0 and index 353 is the last pixel of the first row.
    // Both lie in a finder's dark outer ring.
    EXPECT_EQ(image.grey[0], 0) << "the finder pattern starts at the top-left corner";
    EXPECT_EQ(image.grey[353], 0) << "and the top-right one ends at the right edge";
  }
}

// The chart layout checked on the pixels: every module a uniform square of the expected size, the
// symbol with its margin centred, everything else white, and the three finder patterns where they belong.
TEST(RenderChart, LaysOutWholePixelModulesCentredOnWhite) {
  // modules follows 17 + 4 × version: 21 for version 1, 29 for version 3 (33 bytes at L), 37 for
  // version 5 (100 bytes).
  struct Row {
    int width, height, margin;
    std::string data;
    int modules;  // of the symbol alone
  };
  // For 301x299 with margin 100, total is 221 and module is 299 / 221 = 1. That gives left (301 −
  // 221) / 2 + 100 = 140 and top (299 − 221) / 2 + 100 = 139.
  const Row rows[] = {
      {100, 100, 4, "a", 21},
      {300, 300, 4, "https://halvane.example/vantile\r\n", 29},
      {500, 300, 4, "Gr\xC3\xBC\xC3\x9F" "e", 21},
      {300, 500, 2, "Gr\xC3\xBC\xC3\x9F" "e", 21},
      {41, 41, 0, "a", 21},
      {41, 41, 4, "a", 21},
      {21, 21, 0, "a", 21},
      {1000, 300, 4, std::string(100, 'a'), 37},
      {301, 299, 100, "a", 21},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " margin " +
                 std::to_string(row.margin));
    const Answer answer = RenderChart(Query(row.data, row.width, row.height, Level::L, row.margin));
    ASSERT_EQ(answer.status, 200) << answer.body;
    const DecodedImage image = DecodeQrImage(answer.body);
    ASSERT_TRUE(image.ok) << image.error;
    ASSERT_EQ(image.width, row.width);
    ASSERT_EQ(image.height, row.height);

    // The module size is the shorter side divided by symbol plus margins, floored, and the
    // leftover pixels split with the odd one going right or down. For 100x100 with margin 4: total
    // 29, module 3, left (100 − 87) / 2 + 12 = 18.
    const int total = row.modules + 2 * row.margin;
    const int module = std::min(row.width, row.height) / total;
    const int left = (row.width - module * total) / 2 + module * row.margin;
    const int top = (row.height - module * total) / 2 + module * row.margin;
    const int extent = module * row.modules;
    auto pixel = [&](int x, int y) { return image.grey[static_cast<std::size_t>(y) * row.width + x]; };
    for (int y = 0; y < row.height; ++y) {
      for (int x = 0; x < row.width; ++x) {
        const bool inSymbol = x >= left && x < left + extent && y >= top && y < top + extent;
        if (!inSymbol) {
          ASSERT_EQ(pixel(x, y), 255) << "outside the symbol at " << x << "," << y;
        } else {
          // A pixel's module starts at the last multiple of module from left and top not beyond
          // it. Every pixel must match that corner, so each module is a whole, uniform square.
          const int cornerX = left + (x - left) / module * module, cornerY = top + (y - top) / module * module;
          ASSERT_EQ(pixel(x, y), pixel(cornerX, cornerY)) << "module not uniform at " << x << "," << y;
        }
      }
    }
    // A finder pattern: a dark 7x7 ring, a light ring inside it, a dark 3x3 core.
    auto expectFinder = [&](int moduleX, int moduleY) {
      for (int my = 0; my < 7; ++my) {
        for (int mx = 0; mx < 7; ++mx) {
          // ring is the Chebyshev distance from the centre: 3 is the outer dark ring, 2 the light
          // ring, and 0 and 1 the dark 3x3 core. Only each module's top-left pixel is checked.
          const int ring = std::max(std::abs(mx - 3), std::abs(my - 3));
          const int expected = ring == 2 ? 255 : 0;
          EXPECT_EQ(pixel(left + (moduleX + mx) * module, top + (moduleY + my) * module), expected)
              << "finder at module " << moduleX << "," << moduleY;
        }
      }
    };
    expectFinder(0, 0);
    expectFinder(row.modules - 7, 0);
    expectFinder(0, row.modules - 7);
    EXPECT_TRUE(image.qrFound) << "ZXing reads the symbol";
  }
}

// The offsets follow the PNG layout: an 8-byte signature, then the IHDR type at 12, big-endian
// width at 16 and height at 20, bit depth at 24, colour type at 25 and interlace at 28. The 33
// bytes cover the signature and the whole IHDR chunk with its CRC.
TEST(RenderChart, WritesOneBitGreyPngAndTwoColourGif) {
  ChartQuery query = Query("format check", 320, 200);
  const Answer png = RenderChart(query);
  ASSERT_EQ(png.status, 200);
  ASSERT_GT(png.body.size(), 33u);
  // IHDR: width, height, bit depth 1, colour type 0 (grey), no interlace.
  const auto u8 = [&](std::size_t i) { return static_cast<unsigned char>(png.body[i]); };
  EXPECT_EQ(png.body.substr(12, 4), "IHDR");
  EXPECT_EQ((u8(16) << 24 | u8(17) << 16 | u8(18) << 8 | u8(19)), 320);
  EXPECT_EQ((u8(20) << 24 | u8(21) << 16 | u8(22) << 8 | u8(23)), 200);
  EXPECT_EQ(u8(24), 1);
  EXPECT_EQ(u8(25), 0);
  EXPECT_EQ(u8(28), 0);

  // The GIF's width and height are little-endian at 6 and 8. In byte 10, bit 7 flags a global
  // table and the low three bits n give 2^(n+1) entries, so 0x80 means two. The table's six RGB
  // bytes start at 13.
  query.format = ImageFormat::Gif;
  const Answer gif = RenderChart(query);
  ASSERT_EQ(gif.status, 200);
  const auto g8 = [&](std::size_t i) { return static_cast<unsigned char>(gif.body[i]); };
  ASSERT_GT(gif.body.size(), 30u);
  EXPECT_EQ(gif.body.substr(0, 4), "GIF8");
  EXPECT_EQ(g8(6) | g8(7) << 8, 320);
  EXPECT_EQ(g8(8) | g8(9) << 8, 200);
  EXPECT_EQ(g8(10) & 0x87, 0x80) << "a global table of two colours";
  EXPECT_EQ(gif.body.substr(13, 6), std::string("\0\0\0\xFF\xFF\xFF", 6)) << "black, then white";
  // No extension (so no transparency) before the one frame, which starts at 0,0 and covers the image.
  ASSERT_EQ(g8(19), 0x2C);
  EXPECT_EQ(gif.body.substr(20, 4), std::string(4, '\0'));
  EXPECT_EQ(g8(24) | g8(25) << 8, 320);
  EXPECT_EQ(g8(26) | g8(27) << 8, 200);
  EXPECT_EQ(g8(28) & 0xC0, 0) << "neither a local table nor interlacing";
  // 0x3B is the GIF trailer. 21 F9 labels a graphic control extension, and the search covers the
  // whole body.
  EXPECT_EQ(gif.body.back(), '\x3B');
  EXPECT_EQ(gif.body.find("\x21\xF9"), std::string::npos);
}

// The middle render uses a larger, denser chart. After it, the first query must give identical
// bytes and exactly one header: Cache-Control with a max-age of 86400 seconds.
TEST(RenderChart, AnswersTheSameBytesForTheSameQuery) {
  // Another image in between leaves the per-thread buffers dirty; the answer must not depend on them.
  const ChartQuery first = Query("same bytes every time");
  const Answer before = RenderChart(first);
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(RenderChart(Query(std::string(900, 'z'), 1000, 300, Level::H)).status, 200);
  const Answer after = RenderChart(first);
  EXPECT_EQ(after.body, before.body);
  ASSERT_EQ(after.headers.size(), 1u);
  EXPECT_EQ(after.headers[0], (std::pair<std::string, std::string>("Cache-Control", "public, max-age=86400")));
}

}  // namespace
}  // namespace service
