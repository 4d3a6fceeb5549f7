/*
 * Tests PngImage loading, drawing and saving against the PngSuite files and hand-built PNGs, with
 * libpng and Qt decodings as references. Each valid suite file is a parameterised case. Its drawn
 * bitmap must match the depth, alpha and pixels derived from its own IHDR and tRNS. Its saved copy
 * must keep the chunk order, header and pixels, with Sub filtering on every row. Damaged suite
 * files and built files check the error messages, the chunks kept after a fault, size limits,
 * truncation at every byte, and which chunks survive a rewrite.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "base/Error.h"
#include "imaging/Bitmap.h"
#include "imaging/PngImage.h"

namespace imaging::test {
namespace {

// Takes only names starting with x when corrupt is set, and only the others when it is not. The
// sort fixes the order, which directory iteration leaves unspecified, so the corrupt list can be
// compared with the table below.
std::vector<std::string> SuiteFiles(bool corrupt) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(PngSuiteDir())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".png" && (name[0] == 'x') == corrupt) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Drops the last four characters, the .png extension, so basn0g01.png names its case basn0g01.
std::string TestName(const testing::TestParamInfo<std::string>& info) {
  return info.param.substr(0, info.param.size() - 4);
}

// The returned pointer points into chunks, so it is valid only while that vector lives.
const RawChunk* FindChunk(const std::vector<RawChunk>& chunks, const std::string& type) {
  for (const RawChunk& c : chunks) {
    if (c.type == type) {
      return &c;
    }
  }
  return nullptr;
}

// The display rules: which depth a PNG gets in the bitmap, and whether it is blended (partial alpha).
struct DrawRule {
  // Bits per pixel the drawn bitmap must have.
  int depth;
  // Whether the bitmap carries alpha; its pixels are then compared premultiplied onto black.
  bool blended;
};
// Takes the first chunk as IHDR: data byte 8 is the bit depth and byte 9 the colour type.
// Grey-alpha (4), RGBA (6), and a palette whose tRNS has other than exactly one entry below 255
// give 32 bits, blended. tRNS {0, 0} counts 2 and blends; tRNS {255, 0} counts 1 and does not.
// Anything else goes by bit depth: 1 gives 1, 2 and 4 give 4, and 8 or 16 give 8 for a palette and
// 24 otherwise.
DrawRule RuleFor(const std::vector<RawChunk>& chunks) {
  const RawChunk& ihdr = chunks.front();
  const int bitDepth = ihdr.data[8];
  const int colourType = ihdr.data[9];
  const RawChunk* trns = FindChunk(chunks, "tRNS");
  const long below =
      trns == nullptr ? 0 : std::count_if(trns->data.begin(), trns->data.end(), [](auto a) { return a < 255; });
  if (colourType == 4 || colourType == 6 || (colourType == 3 && trns != nullptr && below != 1)) {
    return {32, true};
  }
  if (bitDepth == 1) {
    return {1, false};
  }
  if (bitDepth <= 4) {
    return {4, false};
  }
  return {colourType == 3 ? 8 : 24, false};
}

// Shift 24 picks alpha, 16 red, 8 green and 0 blue from 0xAARRGGBB.
int Channel(std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

// The largest difference, channel by channel, between what the view paints and a reference decoding
// (0xAARRGGBB, not premultiplied) composited as the rules say: blended onto black, or the colour as stored.
// A reference pixel with alpha 0 is skipped when skipClear is set (Qt does not keep the colour of a
// transparent colour's pixels).
void ExpectPixelsLike(const char* reference, const std::vector<std::uint32_t>& expected, const Bitmap& bitmap,
                      bool blended, int tolerance, bool skipClear) {
  const std::vector<std::uint32_t> ours = OpaquePixels(bitmap);
  ASSERT_EQ(expected.size(), ours.size()) << reference;
  int worst = 0;
  std::size_t worstAt = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const int a = Channel(expected[i], 24);
    // Only unblended comparisons skip clear pixels; blended ones premultiply them to black anyway.
    if (skipClear && !blended && a == 0) {
      continue;
    }
    for (int shift : {16, 8, 0}) {
      // Premultiplies with rounding: channel 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      const int want = blended ? (Channel(expected[i], shift) * a + 127) / 255 : Channel(expected[i], shift);
      const int difference = std::abs(want - Channel(ours[i], shift));
      if (difference > worst) {
        worst = difference;
        worstAt = i;
      }
    }
  }
  // The flat index is turned back into x,y: index 70 in a 32-pixel-wide bitmap is 6,2.
  const auto width = static_cast<std::size_t>(bitmap.Width());
  EXPECT_LE(worst, tolerance) << reference << ": pixel " << worstAt % width << "," << worstAt / width << " ours "
                              << std::hex << ours[worstAt] << " reference " << expected[worstAt];
}

// Qt reads these 16-bit colour images with a transparent colour wrongly, and not the same way twice (white
// in one run, other values in the next); ImageMagick and libpng agree with each other and with us.
bool QtMisreads(const std::string& file) { return file == "tbbn2c16.png" || file == "tbgn2c16.png"; }

// libpng's own simplified reader, for an independent check of a file we wrote.
Bytes DecodeWithLibpng(const Bytes& file, bool sixteenBit) {
  // The simplified API needs a zeroed png_image with its version set. A failed begin or finish
  // returns empty bytes, which callers treat as no decoding.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    return {};
  }
  // The format must be set before PNG_IMAGE_SIZE, which sizes the buffer from it. 16-bit files are
  // read as 16-bit linear samples, so their full precision takes part in the comparison.
  image.format = sixteenBit ? PNG_FORMAT_LINEAR_RGB_ALPHA : PNG_FORMAT_RGBA;
  Bytes out(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for packed rows; no colour map and no background are passed.
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) {
    return {};
  }
  return out;
}

Bytes Inflate(const Bytes& compressed) {
  // The output starts at 64 KiB and doubles whenever inflate has filled it.
  Bytes out(1 << 16);
  z_stream z{};
  inflateInit(&z);
  z.next_in = const_cast<Bytef*>(compressed.data());
  z.avail_in = static_cast<uInt>(compressed.size());
  std::size_t used = 0;
  int result = Z_OK;
  // Any result other than Z_OK ends the loop: Z_STREAM_END on success, or an error or a stall on
  // input cut short, which the EXPECT below reports.
  while (result == Z_OK) {
    if (used == out.size()) {
      out.resize(out.size() * 2);
    }
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(out.size() - used);
    result = inflate(&z, Z_NO_FLUSH);
    // used counts all output so far, because the free space left after this call is subtracted
    // from the whole buffer.
    used = out.size() - z.avail_out;
  }
  inflateEnd(&z);
  EXPECT_EQ(result, Z_STREAM_END);
  out.resize(used);
  return out;
}

// Checks the layout of a PNG we wrote against the one it came from: the same chunks in the same order
// (cHRM left out, the image data in one run of IDAT chunks of at most 65,535 bytes), the same header, and
// filter type Sub on every row of every pass.
void ExpectRewrittenLayout(const Bytes& original, const Bytes& written) {
  // The expected types drop cHRM and count a run of IDAT chunks once, since the writer may split
  // the data differently.
  std::vector<std::string> expected;
  for (const RawChunk& c : SplitChunks(original)) {
    if (c.type != "cHRM" && !(c.type == "IDAT" && !expected.empty() && expected.back() == "IDAT")) {
      expected.push_back(c.type);
    }
  }
  std::vector<std::string> actual;
  Bytes idat;
  const std::vector<RawChunk> chunks = SplitChunks(written);
  // Each written IDAT may hold at most 65,535 bytes. Their data is joined into one zlib stream,
  // and the run is counted once, as in the original.
  for (const RawChunk& c : chunks) {
    if (c.type == "IDAT") {
      EXPECT_LE(c.data.size(), 65535u);
      idat.insert(idat.end(), c.data.begin(), c.data.end());
      if (!actual.empty() && actual.back() == "IDAT") {
        continue;
      }
    }
    actual.push_back(c.type);
  }
  EXPECT_EQ(actual, expected);
  ASSERT_FALSE(chunks.empty());
  // Requiring byte-for-byte IHDR equality keeps the size, depth, colour type and interlace method
  // unchanged.
  EXPECT_EQ(chunks.front().data, SplitChunks(original).front().data) << "IHDR, with its interlace flag";

  const Bytes& ihdr = chunks.front().data;
  const int width = (ihdr[0] << 24) | (ihdr[1] << 16) | (ihdr[2] << 8) | ihdr[3];
  const int height = (ihdr[4] << 24) | (ihdr[5] << 16) | (ihdr[6] << 8) | ihdr[7];
  // Samples per pixel by colour type: RGB (2) has 3, grey-alpha (4) has 2, RGBA (6) has 4, and
  // grey (0) and palette (3) have 1. Multiplied by the bit depth this gives bits per pixel, for
  // example 48 for 16-bit RGB.
  const int channels = ihdr[9] == 2 ? 3 : ihdr[9] == 4 ? 2 : ihdr[9] == 6 ? 4 : 1;
  const int bits = channels * ihdr[8];
  struct Pass {
    int x0, y0, dx, dy;
  };
  // IHDR byte 12 set to 1 means Adam7: seven passes, each given as start column, start row, column
  // step and row step. Otherwise one pass covers every pixel.
  const std::vector<Pass> passes = ihdr[12] == 1
                                       ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                       : std::vector<Pass>{{0, 0, 1, 1}};
  const Bytes filtered = Inflate(idat);
  std::size_t at = 0;
  for (const Pass& p : passes) {
    // Pass sizes round up: width 5 in the pass starting at column 4 with step 8 has (5 - 4 + 7) /
    // 8 = 1 column. A pass with no columns or no rows has no bytes in the stream and is skipped.
    const int passWidth = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
    const int passHeight = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
    if (passWidth == 0 || passHeight == 0) {
      continue;
    }
    // Each row is one filter-type byte followed by its packed pixel bytes, rounded up: 3 pixels of
    // 1 bit take 1 byte, so 2 bytes in all.
    const std::size_t rowBytes = (static_cast<std::size_t>(passWidth) * static_cast<std::size_t>(bits) + 7) / 8;
    for (int y = 0; y < passHeight; ++y, at += rowBytes + 1) {
      ASSERT_LT(at, filtered.size());
      // Filter type 1 is Sub.
      ASSERT_EQ(filtered[at], 1) << "row " << y << " of a pass starting at " << p.x0 << "," << p.y0;
    }
  }
  // The stream must end exactly after the last row of the last pass.
  EXPECT_EQ(at, filtered.size());
}

class PngSuiteValid : public testing::TestWithParam<std::string> {};

TEST_P(PngSuiteValid, ReadsAndDrawsAsTheDisplayRulesSay) {
  const Bytes file = ReadFileBytes(PngSuiteDir() / GetParam());
  base::MemoryStream stream = StreamOf(file);
  PngImage png;
  ASSERT_NO_THROW(png.LoadFromStream(stream));
  ASSERT_TRUE(png.HasImage());
  // Loading must consume the whole file and leave the stream at its end.
  EXPECT_EQ(stream.Position(), file.size());

  const std::vector<RawChunk> chunks = SplitChunks(file);
  const DrawRule rule = RuleFor(chunks);
  Bitmap bitmap;
  png.Draw(bitmap);
  EXPECT_EQ(bitmap.Depth(), rule.depth);
  EXPECT_EQ(bitmap.Alpha(), rule.blended);
  const int colourType = chunks.front().data[9];
  if (colourType == 3 || colourType == 0) {
    EXPECT_FALSE(bitmap.Palette().empty()) << "palette and grey images hand their palette on";
  }
  // libpng's decoding must match exactly, and clear pixels are compared too.
  ExpectPixelsLike("libpng", LibpngPixels(file, bitmap.Width(), bitmap.Height()), bitmap, rule.blended, 0, false);
  int width = 0;
  int height = 0;
  // QtPixels also reports the size it decoded, which must agree with the bitmap.
  const std::vector<std::uint32_t> qt = QtPixels(file, &width, &height);
  EXPECT_EQ(width, bitmap.Width());
  EXPECT_EQ(height, bitmap.Height());
  if (!QtMisreads(GetParam())) {
    // Qt rounds 16-bit samples where we keep the high byte.
    ExpectPixelsLike("Qt", qt, bitmap, rule.blended, chunks.front().data[8] == 16 ? 2 : 0, true);
  }
}

TEST_P(PngSuiteValid, WritesBackTheSameImageWithSubFiltersAndTheKeptChunks) {
  const Bytes file = ReadFileBytes(PngSuiteDir() / GetParam());
  base::MemoryStream in = StreamOf(file);
  PngImage png;
  png.LoadFromStream(in);
  base::MemoryStream out;
  png.SaveToStream(out);
  const Bytes written(out.Bytes().begin(), out.Bytes().end());

  ExpectRewrittenLayout(file, written);
  const bool sixteen = SplitChunks(file).front().data[8] == 16;
  // Both files are decoded the same way, 16-bit linear for 16-bit sources, so a difference in any
  // sample fails.
  const Bytes before = DecodeWithLibpng(file, sixteen);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(DecodeWithLibpng(written, sixteen), before);
  if (!QtMisreads(GetParam())) {
    EXPECT_EQ(QtPixels(written), QtPixels(file));
  }

  PngImage again;
  base::MemoryStream back = StreamOf(written);
  ASSERT_NO_THROW(again.LoadFromStream(back));
  EXPECT_EQ(again.Rows(), png.Rows());
}

// One case per valid suite file, named by TestName.
INSTANTIATE_TEST_SUITE_P(PngSuite, PngSuiteValid, testing::ValuesIn(SuiteFiles(false)), TestName);

// What each damaged file of the suite leaves in the holder: the chunks read before the fault.
struct CorruptCase {
  const char* file;
  const char* kept;  // nullptr: the signature is wrong and the holder is empty
};
// An empty string means the load failed before any chunk was kept. The table must list every
// corrupt suite file, as the test checks at its end.
const CorruptCase kCorruptCases[] = {
    {"xc1n0g08.png", ""},      {"xc9n2c08.png", ""},      {"xcrn0g04.png", nullptr}, {"xcsn0g01.png", "IHDR gAMA"},
    {"xd0n2c08.png", ""},      {"xd3n2c08.png", ""},      {"xd9n2c08.png", ""},      {"xdtn0g01.png", "IHDR gAMA"},
    {"xhdn0g08.png", ""},      {"xlfn0g04.png", nullptr}, {"xs1n0g01.png", nullptr}, {"xs2n0g01.png", nullptr},
    {"xs4n0g01.png", nullptr}, {"xs7n0g01.png", nullptr},
};

TEST(PngSuiteCorrupt, EveryDamagedFileRaisesAMessageAndKeepsWhatWasReadBefore) {
  std::vector<std::string> covered;
  for (const CorruptCase& c : kCorruptCases) {
    SCOPED_TRACE(c.file);
    covered.push_back(c.file);
    base::MemoryStream stream = StreamOf(ReadFileBytes(PngSuiteDir() / c.file));
    PngImage png;
    const std::string message = ErrorOf([&] { png.LoadFromStream(stream); });
    EXPECT_FALSE(png.HasImage());
    if (c.kept == nullptr) {
      EXPECT_EQ(message, "Not a PNG image (invalid signature).");
      EXPECT_TRUE(png.Empty());
    } else {
      // rfind from position 0 can only match at the start, so this checks that the message begins
      // with the damage prefix.
      EXPECT_EQ(message.rfind("The PNG image is damaged: ", 0), 0u) << message;
      EXPECT_EQ(TypesOf(png.Chunks()), c.kept);
    }
    // Saving what a failed load left must raise an error, even when some chunks were kept.
    EXPECT_NE(ErrorOf([&] {
                base::MemoryStream out;
                png.SaveToStream(out);
              }),
              "");
  }
  // A new x*.png in the suite without a row in the table fails here.
  EXPECT_EQ(covered, SuiteFiles(true)) << "every x*.png of the suite has a row here";
}

TEST(PngImageMessages, NamesTheDamageAndKeepsTheChunksBeforeIt) {
  struct Case {
    const char* name;
    std::vector<RawChunk> before;
    int corruptCrcOf;     // index of the chunk (IHDR is 0) whose CRC is broken, -1 for none
    const char* message;  // "" when the file reads
    const char* kept;
  };
  // An ancillary chunk with a bad CRC is dropped and the file still reads, while a bad CRC in IDAT
  // stops the load. QRcd starts with an upper-case letter, so it is critical and unknown; ab1d
  // holds a digit, which no chunk type may.
  const Case cases[] = {
      {"bad CRC in IDAT", {}, 1, "The PNG image is damaged: CRC error in chunk IDAT.", "IHDR"},
      {"bad CRC in an ancillary chunk", {{"tEXt", BytesOf(std::string("a\0b", 3))}}, 1, "", "IHDR IDAT IEND"},
      {"unknown critical chunk",
       {{"QRcd", {1}}},
       -1,
       "The PNG image is damaged: QRcd: unhandled critical chunk.",
       "IHDR"},
      {"invalid chunk type",
       {{"ab1d", {1}}},
       -1,
       "The PNG image is damaged: it holds a chunk with an invalid type.",
       "IHDR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The chunks go IHDR, the case's chunks, IDAT, IEND, as the kept lists show.
    PngParts parts = ImageParts(2, 1, 8, 0, {0, 255});
    parts.before = c.before;
    Bytes file = BuildPng(parts);
    if (c.corruptCrcOf >= 0) {
      // Walks from the end of the 8-byte signature. Each chunk takes 12 bytes (length, type, CRC)
      // plus its data, so after IHDR's 13 data bytes the next chunk starts at 33. Index 1 is the
      // first case chunk, or IDAT when the case has none.
      std::size_t pos = 8;
      for (int i = 0; i < c.corruptCrcOf; ++i) {
        pos += 12 + ((file[pos] << 24) | (file[pos + 1] << 16) | (file[pos + 2] << 8) | file[pos + 3]);
      }
      const std::size_t length = (file[pos] << 24) | (file[pos + 1] << 16) | (file[pos + 2] << 8) | file[pos + 3];
      // Inverting every bit of the CRC's first byte guarantees a mismatch.
      file[pos + 8 + length] ^= 0xFF;
    }
    PngImage png;
    base::MemoryStream stream = StreamOf(file);
    EXPECT_EQ(ErrorOf([&] { png.LoadFromStream(stream); }), c.message);
    EXPECT_EQ(TypesOf(png.Chunks()), c.kept);
    // A file that loads without a message must also hold an image.
    EXPECT_EQ(png.HasImage(), *c.message == '\0');
  }
}

TEST(PngImageCorrupt, EveryCutOfASmallFileRaisesAMessageAndKeepsAPrefixOfItsChunks) {
  // A 3 x 2 palette image with text before and a time chunk after the image data, so the cuts land
  // inside chunks of every kind.
  PngParts parts = ImageParts(3, 2, 8, 3, {0, 1, 2, 2, 1, 0});
  parts.before = {{"PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255}}, {"tEXt", BytesOf(std::string("Title\0QR", 8))}};
  parts.after = {{"tIME", {7, 234, 12, 16, 1, 2, 3}}};
  const Bytes file = BuildPng(parts);
  const std::string all = "IHDR PLTE tEXt IDAT tIME IEND";
  // Each cut, from 0 bytes up to one byte short of the file, must raise a message, keep no image
  // and keep only a leading part of the full chunk list.
  for (std::size_t cut = 0; cut < file.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    base::MemoryStream stream = StreamOf(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut)));
    PngImage png;
    const std::string message = ErrorOf([&] { png.LoadFromStream(stream); });
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(png.HasImage());
    // rfind at 0 is a starts-with test, so any leading run of the list passes, including the empty
    // one.
    EXPECT_EQ(all.rfind(TypesOf(png.Chunks()), 0), 0u) << TypesOf(png.Chunks());
    // The bitmap starts non-empty, so Draw is seen to clear it when there is no image.
    Bitmap bitmap(1, 1, 24);
    png.Draw(bitmap);
    EXPECT_TRUE(bitmap.Empty());
  }
  base::MemoryStream whole = StreamOf(file);
  PngImage png;
  ASSERT_NO_THROW(png.LoadFromStream(whole));
  EXPECT_EQ(TypesOf(png.Chunks()), all);
}

TEST(PngImageCorrupt, RefusesHugeOrInvalidHeadersBeforeAllocating) {
  struct Case {
    std::uint32_t width, height;
    int bitDepth, colourType;
    const char* message;
  };
  // The messages give the limits: at most 10000 per side, at most 16777216 pixels, and 4000 x 4000
  // refused at 64 bits per pixel although it is within both counts. A width of 0 or above 2^31 - 1
  // is invalid, and so is palette at 16 bits.
  const Case cases[] = {
      {100000, 100000, 8, 6, "The PNG image is too large: 100000 x 100000 pixels (at most 10000 x 10000)."},
      {0x7FFFFFFF, 1, 1, 0, "The PNG image is too large: 2147483647 x 1 pixels (at most 10000 x 10000)."},
      {10000, 10000, 1, 0, "The PNG image is too large: 10000 x 10000 pixels (at most 16777216 pixels)."},
      {4000, 4000, 16, 6, "The PNG image is too large: 4000 x 4000 pixels at 64 bits each."},
      {0, 5, 8, 0, "The PNG image is damaged: the image header (IHDR) gives an invalid size."},
      {0x80000000u, 5, 8, 0, "The PNG image is damaged: the image header (IHDR) gives an invalid size."},
      {5, 5, 16, 3, "The PNG image is damaged: the image header (IHDR) gives colour type 3 with bit depth 16."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Bytes ihdr;
    // Width and height go in big-endian, then bit depth, colour type and zero compression, filter
    // and interlace bytes: the 13 bytes of an IHDR.
    for (std::uint32_t v : {c.width, c.height}) {
      for (int shift = 24; shift >= 0; shift -= 8) {
        ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
      }
    }
    ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(c.bitDepth), static_cast<std::uint8_t>(c.colourType), 0, 0, 0});
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Bytes& chunk :
         {ChunkBytes("IHDR", ihdr), ChunkBytes("IDAT", {0x78, 0x9C, 0x03, 0x00}), ChunkBytes("IEND", {})}) {
      file.insert(file.end(), chunk.begin(), chunk.end());
    }
    base::MemoryStream stream = StreamOf(file);
    PngImage png;
    EXPECT_EQ(ErrorOf([&] { png.LoadFromStream(stream); }), c.message);
    // The holder stays empty: not even IHDR is kept.
    EXPECT_TRUE(png.Empty());
  }
}

TEST(PngImageMessages, QuotesTheFirstLineOfATextBody) {
  struct Case {
    std::string body;
    std::string message;
  };
  const std::string prefix = "Not a PNG image (invalid signature).";
  // The quoted answer is the first line that is not blank, with leading blanks and control
  // characters dropped, cut to 200 characters, and each invalid UTF-8 byte shown as ?. Empty,
  // blank and binary bodies, and a truncated PNG signature, get the bare message.
  const Case cases[] = {
      {"chl: 3200 bytes do not fit a QR Code at level H (at most 1273 bytes)\n",
       prefix + " The service answered: chl: 3200 bytes do not fit a QR Code at level H (at most 1273 bytes)"},
      {"\r\n\r\n  <!DOCTYPE html>\r\n<html><body>Bad gateway</body></html>",
       prefix + " The service answered: <!DOCTYPE html>"},
      {"tab\there\x1b[31m red", prefix + " The service answered: tabhere[31m red"},
      {std::string(300, 'a'), prefix + " The service answered: " + std::string(200, 'a')},
      {"caf\xC3\xA9 \xFF\xFE ok", prefix + " The service answered: caf\xC3\xA9 ?? ok"},
      {"   \n\t\n", prefix},
      {"", prefix},
      {std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13), prefix},
      {std::string("\x89PNG\r\n\x1a", 7), prefix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    base::MemoryStream stream = StreamOf(BytesOf(c.body));
    PngImage png;
    EXPECT_EQ(ErrorOf([&] { png.LoadFromStream(stream); }), c.message);
    EXPECT_TRUE(png.Empty());
  }
}

TEST(PngImageRoundTrip, LargeImageSplitsIdatAndKeepsTextAndUnknownChunksInOrder) {
  PngParts parts = ImageParts(400, 300, 8, 2, {});
  // A linear congruential generator with a fixed seed fills the 360,000 RGB bytes, so every run
  // builds the same file.
  std::uint32_t seed = 12345;
  parts.rows.resize(400 * 300 * 3);
  for (auto& b : parts.rows) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 24);  // noise: compresses badly, so needs several IDAT chunks
  }
  parts.before = {{"tEXt", BytesOf(std::string("Title\0first", 11))}, {"cHRM", Bytes(32, 1)}, {"vaNt", {1, 2, 3}}};
  parts.after = {{"zTXt", BytesOf(std::string("Comment\0\0", 9))}, {"tEXt", BytesOf(std::string("Author\0last", 11))}};
  const Bytes file = BuildPng(parts);
  base::MemoryStream in = StreamOf(file);
  PngImage png;
  ASSERT_NO_THROW(png.LoadFromStream(in));
  // cHRM is already absent after loading, and the unknown vaNt stays between the text and the
  // image data.
  EXPECT_EQ(TypesOf(png.Chunks()), "IHDR tEXt vaNt IDAT zTXt tEXt IEND");
  base::MemoryStream out;
  png.SaveToStream(out);
  const Bytes written(out.Bytes().begin(), out.Bytes().end());
  ExpectRewrittenLayout(file, written);
  std::size_t idats = 0;
  for (const RawChunk& c : SplitChunks(written)) {
    idats += c.type == "IDAT";
    if (c.type == "tEXt" || c.type == "vaNt" || c.type == "zTXt") {
      // Each text or unknown chunk type in the written file must come from the original.
      EXPECT_NE(FindChunk(SplitChunks(file), c.type), nullptr);
    }
  }
  EXPECT_GT(idats, 1u);
  // The first chunk after IHDR keeps its bytes unchanged.
  EXPECT_EQ(SplitChunks(written)[1].data, parts.before[0].data);
  EXPECT_EQ(DecodeWithLibpng(written, false), DecodeWithLibpng(file, false));
  EXPECT_EQ(QtPixels(written), QtPixels(file));
}

TEST(PngImageRoundTrip, LeavesOutUnknownChunksThatMayDescribeTheOldImageData) {
  // The fifth bit of a type's last letter says whether a program that does not know the chunk may copy it
  // after changing the image data; ours compresses the data anew, so only the known ones and the safe ones
  // stay.
  PngParts parts = ImageParts(2, 2, 8, 0, {10, 20, 30, 40});
  // gAMA, bKGD and tIME are known and stay. Of the unknown chunks, iDOT, vaNT and prVW end in an
  // upper-case letter and are dropped, while vaNt and prVw stay in place.
  parts.before = {{"gAMA", {0, 0, 0xB1, 0x8F}},
                  {"iDOT", Bytes(28, 0)},  // offsets into the IDAT chunks as they were
                  {"vaNt", {1}},
                  {"vaNT", {2}},
                  {"bKGD", {0, 7}},
                  {"tIME", {0x07, 0xEA, 12, 16, 1, 2, 3}}};
  parts.after = {{"prVW", {3}}, {"prVw", {4}}};
  const Bytes file = BuildPng(parts);
  base::MemoryStream in = StreamOf(file);
  PngImage png;
  ASSERT_NO_THROW(png.LoadFromStream(in));
  EXPECT_EQ(TypesOf(png.Chunks()), "IHDR gAMA iDOT vaNt vaNT bKGD tIME IDAT prVW prVw IEND") << "all are read";
  base::MemoryStream out;
  png.SaveToStream(out);
  const Bytes written(out.Bytes().begin(), out.Bytes().end());
  std::string types;
  for (const RawChunk& c : SplitChunks(written)) {
    types += (types.empty() ? "" : " ") + c.type;
  }
  EXPECT_EQ(types, "IHDR gAMA vaNt bKGD tIME IDAT prVw IEND");
  EXPECT_EQ(DecodeWithLibpng(written, false), DecodeWithLibpng(file, false));
}

TEST(PngImageLoad, LeavesOutChunksOutOfPlaceRepeatedOrInvalidAsLibpngDoes) {
  // libpng skips such chunks with a warning; kept, they would be drawn while libpng ignores them, and written
  // back into a file that breaks the chunk order rules.
  const Bytes palette = {255, 0, 0, 0, 0, 255};
  const Bytes gamma = {0, 0, 0xB1, 0x8F};
  const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  struct Case {
    const char* name;
    std::vector<RawChunk> before;
    std::vector<RawChunk> after;
    const char* kept;
    int depth;  // of the drawn bitmap: 32 when a tRNS chunk of two entries counted
    int bitDepth = 8;
  };
  // A tRNS before PLTE, a tRNS longer than the palette or than the 2^bitDepth colours, a gAMA
  // after PLTE, hIST, bKGD and pHYs after IDAT, and a repeated gAMA, tRNS or eXIf are each left
  // out. The first of a repeat is kept, so tRNS {255, 0}, with one entry below 255, draws at 8
  // bits.
  const Case cases[] = {
      {"in order", {{"gAMA", gamma}, {"PLTE", palette}, {"tRNS", {0, 0}}}, {{"tEXt", BytesOf("a")}},
       "IHDR gAMA PLTE tRNS IDAT tEXt IEND", 32},
      {"tRNS before PLTE", {{"tRNS", {0, 0}}, {"PLTE", palette}}, {}, "IHDR PLTE IDAT IEND", 8},
      {"tRNS longer than the palette", {{"PLTE", palette}, {"tRNS", {0, 0, 0}}}, {}, "IHDR PLTE IDAT IEND", 8},
      {"tRNS longer than a 1-bit image's two colours, though not than its palette",
       {{"PLTE", {255, 0, 0, 0, 0, 255, 0, 255, 0}}, {"tRNS", {0, 0, 0}}},
       {},
       "IHDR PLTE IDAT IEND",
       1,
       1},
      {"gAMA after PLTE", {{"PLTE", palette}, {"gAMA", gamma}}, {}, "IHDR PLTE IDAT IEND", 8},
      {"hIST, bKGD and pHYs after the image data",
       {{"PLTE", palette}},
       {{"hIST", {0, 1, 0, 1}}, {"bKGD", {0}}, {"pHYs", Bytes(9, 0)}, {"tIME", {7, 234, 12, 16, 1, 2, 3}}},
       "IHDR PLTE IDAT tIME IEND", 8},
      {"a second gAMA and a second tRNS",
       {{"gAMA", gamma}, {"gAMA", {0, 1, 0, 0}}, {"PLTE", palette}, {"tRNS", {255, 0}}, {"tRNS", {0, 0}}},
       {},
       "IHDR gAMA PLTE tRNS IDAT IEND", 8},
      {"a second eXIf", {{"PLTE", palette}}, {{"eXIf", exif}, {"eXIf", exif}}, "IHDR PLTE IDAT eXIf IEND", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 2 x 1 palette image: two 8-bit indices, or one byte holding both 1-bit indices.
    PngParts parts = ImageParts(2, 1, c.bitDepth, 3, c.bitDepth == 8 ? Bytes{0, 1} : Bytes{0x40});
    parts.before = c.before;
    parts.after = c.after;
    const Bytes file = BuildPng(parts);
    base::MemoryStream in = StreamOf(file);
    PngImage png;
    ASSERT_NO_THROW(png.LoadFromStream(in));
    EXPECT_EQ(TypesOf(png.Chunks()), c.kept);
    Bitmap bitmap;
    png.Draw(bitmap);
    EXPECT_EQ(bitmap.Depth(), c.depth);
    base::MemoryStream out;
    png.SaveToStream(out);
    const Bytes written(out.Bytes().begin(), out.Bytes().end());
    std::string types;
    for (const RawChunk& chunk : SplitChunks(written)) {
      types += (types.empty() ? "" : " ") + chunk.type;
    }
    // The written file must hold exactly the kept chunks, and libpng must draw it as it draws the
    // original, so the dropped chunks changed nothing libpng shows.
    EXPECT_EQ(types, c.kept);
    EXPECT_EQ(LibpngPixels(written, 2, 1), LibpngPixels(file, 2, 1));
  }
}

TEST(PngImageLoad, ReadsFromThePositionAndDiscardsThePreviousImage) {
  PngImage png;
  base::MemoryStream first = StreamOf(ReadFileBytes(PngSuiteDir() / "basn3p08.png"));
  png.LoadFromStream(first);
  const Bytes second = ReadFileBytes(PngSuiteDir() / "basn0g01.png");
  Bytes prefixed = BytesOf("junk");
  prefixed.insert(prefixed.end(), second.begin(), second.end());
  base::MemoryStream stream = StreamOf(prefixed);
  // The load starts at the stream's position, past the 4 bytes of junk, not at 0, and it replaces
  // the chunks of the first file.
  stream.Seek(4);
  ASSERT_NO_THROW(png.LoadFromStream(stream));
  EXPECT_EQ(png.Header().bitDepth, 1);
  EXPECT_EQ(TypesOf(png.Chunks()), "IHDR gAMA IDAT IEND");
  base::MemoryStream text = StreamOf(BytesOf("Service unavailable"));
  // A failed load also discards the image loaded before it, and saving the empty holder then
  // raises its own message.
  EXPECT_NE(ErrorOf([&] { png.LoadFromStream(text); }), "");
  EXPECT_TRUE(png.Empty());
  EXPECT_EQ(ErrorOf([&] {
              base::MemoryStream out;
              png.SaveToStream(out);
            }),
            "Cannot save empty PNG");
}

}  // namespace
}  // namespace imaging::test
