/*
 * Loads GIF files built with giflib into GifImage, then checks how frames are drawn, written back
 * and read again, and which damaged or foreign bodies are refused with which message. Load streams
 * bytes in; Save writes to a memory stream; Drawn paints onto a fresh bitmap with kWindow as the
 * window colour. Most layouts start from TransparentFrameOnRed or CheckerboardGif, and then single
 * bytes of the built file are changed at offsets given by the GIF header layout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImagingTestSupport.h"
#include "imaging/GifImage.h"

namespace imaging::test {
namespace {

const Rgb kRed{255, 0, 0};
const Rgb kGreen{0, 255, 0};
const Rgb kBlue{0, 0, 255};
const Rgb kWhite{255, 255, 255};
const Rgb kWindow{240, 240, 240};

// Packs a colour as fully opaque 0xAARRGGBB, the form OpaquePixels returns; kRed gives 0xFFFF0000.
std::uint32_t Argb(Rgb c) { return 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; }

TestFrame Frame(int left, int top, int width, int height, std::uint8_t fill) {
  TestFrame f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  f.pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
  return f;
}

// With error given, the thrown text (or "") goes there and any outcome is accepted. Without it, a
// load error fails the test. The partly loaded image is returned either way.
GifImage Load(const Bytes& file, std::string* error = nullptr) {
  GifImage gif;
  base::MemoryStream stream = StreamOf(file);
  const std::string message = ErrorOf([&] { gif.LoadFromStream(stream); });
  if (error != nullptr) {
    *error = message;
  } else {
    EXPECT_EQ(message, "");
  }
  return gif;
}

Bytes Save(const GifImage& gif) {
  base::MemoryStream out;
  gif.SaveToStream(out);
  return Bytes(out.Bytes().begin(), out.Bytes().end());
}

// depth, when asked for, receives the bitmap depth Draw chose: 24 for a composed screen and 8 for
// a copied palette frame, as the tests below expect.
std::vector<std::uint32_t> Drawn(const GifImage& gif, int* depth = nullptr) {
  Bitmap bitmap;
  gif.Draw(bitmap, kWindow);
  if (depth != nullptr) {
    *depth = bitmap.Depth();
  }
  return OpaquePixels(bitmap);
}

// A 4 x 3 screen with a red background; a 2 x 1 frame at (1, 1): green, then the transparent index 0.
TestGif TransparentFrameOnRed() {
  TestGif gif;
  gif.width = 4;
  gif.height = 3;
  gif.background = 1;
  gif.globalColours = {kWhite, kRed, kGreen, kBlue};
  TestFrame f = Frame(1, 1, 2, 1, 0);
  f.pixels = {2, 0};
  f.transparent = 0;
  gif.frames = {f};
  return gif;
}

// Row-major on the 4 x 3 screen, pixel 5 is (1, 1), the frame's green. (2, 1) holds transparent
// index 0, so it shows the red background index 1, as does every pixel the frame does not cover.
TEST(GifImageDraw, TransparentFrameSmallerThanTheScreenLiesOnTheBackgroundColour) {
  const GifImage gif = Load(BuildGif(TransparentFrameOnRed()));
  int depth = 0;
  const std::vector<std::uint32_t> pixels = Drawn(gif, &depth);
  const std::uint32_t r = Argb(kRed);
  const std::uint32_t g = Argb(kGreen);
  EXPECT_EQ(pixels, (std::vector<std::uint32_t>{r, r, r, r, r, g, r, r, r, r, r, r}));
  EXPECT_EQ(depth, 24);
}

// The local table carries the colours, but background index 1 has no global table to look up, so
// uncovered and transparent pixels take kWindow.
TEST(GifImageDraw, WithoutAGlobalTableTheWindowColourShowsThrough) {
  TestGif layout = TransparentFrameOnRed();
  layout.globalColours.clear();
  layout.frames[0].localColours = {kWhite, kRed, kGreen, kBlue};
  const GifImage gif = Load(BuildGif(layout));
  EXPECT_TRUE(gif.GlobalColours().empty());
  const std::uint32_t w = Argb(kWindow);
  const std::uint32_t g = Argb(kGreen);
  EXPECT_EQ(Drawn(gif), (std::vector<std::uint32_t>{w, w, w, w, w, g, w, w, w, w, w, w}));
}

// A frame without transparency over the whole 2 x 2 screen is drawn as an 8-bit bitmap carrying
// the frame's local table, so index 0 shows green and index 1 shows blue.
TEST(GifImageDraw, OpaqueFrameCoveringTheScreenIsCopiedWithItsPalette) {
  TestGif layout = CheckerboardGif(2, 2);
  layout.frames[0].localColours = {kGreen, kBlue};
  const GifImage gif = Load(BuildGif(layout));
  Bitmap bitmap;
  gif.Draw(bitmap, kWindow);
  EXPECT_EQ(bitmap.Depth(), 8);
  EXPECT_EQ(bitmap.Palette(), (std::vector<Rgb>{kGreen, kBlue}));
  EXPECT_EQ(OpaquePixels(bitmap), (std::vector<std::uint32_t>{Argb(kGreen), Argb(kBlue), Argb(kBlue), Argb(kGreen)}));
}

TEST(GifImageRoundTrip, SeveralFramesWithExtensionsComeBackAsTheyWere) {
  // Three frames: the transparent one, a full-screen frame with a comment extension, and an
  // interlaced one with its own two-colour table.
  TestGif layout = TransparentFrameOnRed();
  TestFrame second = Frame(0, 0, 4, 3, 3);
  second.comment = "second";
  TestFrame third = Frame(0, 0, 4, 3, 1);
  third.interlaced = true;
  third.localColours = {kBlue, kGreen};
  layout.frames.push_back(second);
  layout.frames.push_back(third);
  Bytes file = BuildGif(layout);
  file[12] = 49;  // pixel aspect ratio 1:1 written out
  const GifImage gif = Load(file);
  ASSERT_EQ(gif.Frames().size(), 3u);
  EXPECT_EQ(gif.Frames()[0].TransparentIndex(), 0);
  EXPECT_EQ(gif.Frames()[1].TransparentIndex(), -1);
  // Only the comment, since the second frame has no transparency.
  EXPECT_EQ(gif.Frames()[1].extensions.size(), 1u);

  const Bytes written = Save(gif);
  // Transparency, a comment and a set aspect byte all need 89a.
  EXPECT_EQ(std::string(written.begin(), written.begin() + 6), "GIF89a");
  EXPECT_EQ(written.back(), 0x3B);
  const GifImage back = Load(written);
  ASSERT_EQ(back.Frames().size(), 3u);
  EXPECT_EQ(back.ScreenWidth(), 4);
  EXPECT_EQ(back.BackgroundIndex(), 1);
  EXPECT_EQ(back.AspectByte(), 49);
  EXPECT_EQ(back.GlobalColours(), gif.GlobalColours());
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const GifFrame& a = gif.Frames()[i];
    const GifFrame& b = back.Frames()[i];
    EXPECT_EQ(b.pixels, a.pixels);
    EXPECT_EQ(std::vector<int>({b.left, b.top, b.width, b.height, b.interlaced}),
              std::vector<int>({a.left, a.top, a.width, a.height, a.interlaced}));
    EXPECT_EQ(b.localColours, a.localColours);
    ASSERT_EQ(b.extensions.size(), a.extensions.size());
    for (std::size_t e = 0; e < a.extensions.size(); ++e) {
      EXPECT_EQ(b.extensions[e].function, a.extensions[e].function);
      EXPECT_EQ(b.extensions[e].blocks, a.extensions[e].blocks);
    }
  }
  // Both must draw the same pixels, so nothing that shows was lost on the way.
  EXPECT_EQ(Drawn(back), Drawn(gif));
  // Qt reads what we wrote: its first frame, drawn on a transparent screen.
  int width = 0;
  int height = 0;
  EXPECT_FALSE(QtPixels(written, &width, &height).empty());
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 3);
}

TEST(GifImageRoundTrip, WritesVersion87aWhenNothingNeedsMore) {
  // The checkerboard has neither transparency nor a comment, so the older version is enough.
  const Bytes written = Save(Load(BuildGif(CheckerboardGif(3, 1))));
  EXPECT_EQ(std::string(written.begin(), written.begin() + 6), "GIF87a");
  // The LZW code size of a two-colour frame is 2, the least there is.
  EXPECT_EQ(written[13 + 6 + 10], 2);

  // The pixel aspect ratio came with 89a; in 87a that byte is reserved and zero.
  Bytes file = BuildGif(CheckerboardGif(3, 1));
  // An aspect byte alone is enough to need 89a, and it must survive the round trip.
  file[12] = 49;
  const Bytes withAspect = Save(Load(file));
  EXPECT_EQ(std::string(withAspect.begin(), withAspect.begin() + 6), "GIF89a");
  EXPECT_EQ(withAspect[12], 49);
}

TEST(GifImageLoad, KeepsTheCompleteFramesBeforeACut) {
  TestGif layout = TransparentFrameOnRed();
  TestGif one = layout;
  TestFrame big = Frame(0, 0, 4, 3, 0);
  for (std::size_t i = 0; i < big.pixels.size(); ++i) {
    big.pixels[i] = static_cast<std::uint8_t>(i % 4);
  }
  layout.frames.push_back(big);
  const Bytes oneFrame = BuildGif(one);
  const Bytes twoFrames = BuildGif(layout);
  // oneFrame ends with the trailer where twoFrames goes on with the second frame.
  const std::size_t secondStart = oneFrame.size() - 1;
  // Every cut from the second frame's first byte up to just before the trailer leaves the first
  // frame whole and the second one incomplete.
  for (std::size_t cut = secondStart; cut < twoFrames.size() - 1; ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    std::string error;
    const GifImage gif = Load(Bytes(twoFrames.begin(), twoFrames.begin() + static_cast<std::ptrdiff_t>(cut)), &error);
    // rfind from position 0 can only match at the start, so this checks the message's prefix.
    EXPECT_EQ(error.rfind("The GIF image is damaged: ", 0), 0u) << error;
    ASSERT_EQ(gif.Frames().size(), 1u);
    EXPECT_EQ(gif.Frames()[0].pixels, (Bytes{2, 0}));
    // What was kept can still be shown and saved.
    EXPECT_EQ(Load(Save(gif)).Frames().size(), 1u);
  }
}

// A frame's rectangle is cut to the screen. A frame with no pixel on the screen is an error that
// leaves the image empty.
TEST(GifImageLoad, ClipsFramesToTheScreenAndRejectsWhatCannotBeShown) {
  struct Case {
    const char* name;
    TestFrame frame;
    const char* error;  // "" when the frame is read
  };
  TestFrame overhanging = Frame(2, 1, 4, 3, 1);  // on a 4 x 3 screen: only 2 x 2 of it shows
  TestFrame outside = Frame(10, 10, 2, 2, 1);
  const Case cases[] = {
      {"overhanging", overhanging, ""},
      {"outside", outside, "The GIF image is damaged: frame 1 lies outside the logical screen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGif layout;
    layout.width = 4;
    layout.height = 3;
    layout.globalColours = {kWhite, kRed};
    layout.frames = {c.frame};
    std::string error;
    const GifImage gif = Load(BuildGif(layout), &error);
    EXPECT_EQ(error, c.error);
    if (*c.error == '\0') {
      ASSERT_EQ(gif.Frames().size(), 1u);
      const GifFrame& f = gif.Frames()[0];
      // The frame at (2, 1), 4 x 3 pixels in size, keeps only columns 2 to 3 and rows 1 to 2 of
      // the 4 x 3 screen.
      EXPECT_EQ(std::vector<int>({f.left, f.top, f.width, f.height}), std::vector<int>({2, 1, 2, 2}));
      const std::uint32_t k = 0xFF000000u;
      const std::uint32_t r = Argb(kRed);
      // Only those four pixels take the frame's red index 1; in this case the rest of the screen
      // reads as opaque black.
      EXPECT_EQ(Drawn(gif), (std::vector<std::uint32_t>{k, k, k, k, k, k, r, r, k, k, r, r}));
    } else {
      EXPECT_TRUE(gif.Empty());
    }
  }
}

TEST(GifImageLoad, RejectsAnIndexBeyondTheColourTableUnlessItIsTheTransparentOne) {
  // giflib writes the 256-colour table and the index 200; then the table is cut to 2 colours, so the
  // frame's code size stays 8 bits while its table has 2 entries.
  for (int transparent : {-1, 200}) {
    SCOPED_TRACE("transparent index " + std::to_string(transparent));
    TestGif layout;
    layout.width = 2;
    layout.height = 1;
    layout.globalColours.assign(256, kRed);
    TestFrame f = Frame(0, 0, 2, 1, 200);
    f.transparent = transparent;
    layout.frames = {f};
    Bytes file = BuildGif(layout);
    // Clearing the low three bits of the screen's packed byte sets the global table size field to
    // 0, which in GIF means 2 entries.
    file[10] = static_cast<std::uint8_t>(file[10] & ~0x07);
    // Keeps the first two colours, the 6 bytes after the 13-byte header and screen descriptor, and
    // drops the remaining bytes of the 768-byte table.
    file.erase(file.begin() + 13 + 6, file.begin() + 13 + 768);
    std::string error;
    const GifImage gif = Load(file, &error);
    EXPECT_EQ(gif.GlobalColours().size(), 2u);
    if (transparent < 0) {
      EXPECT_EQ(error, "The GIF image is damaged: frame 1 uses colour 200 of a table of 2.");
      EXPECT_TRUE(gif.Empty());
    } else {
      EXPECT_EQ(error, "");
      // Index 200 is transparent here, so both pixels show the background, index 0 of the two red
      // entries.
      EXPECT_EQ(Drawn(gif), (std::vector<std::uint32_t>{Argb(kRed), Argb(kRed)})) << "the background shows";
      // Written back, the pixels keep the transparent index instead of being cut to the table's code size.
      const GifImage back = Load(Save(gif));
      ASSERT_EQ(back.Frames().size(), 1u);
      EXPECT_EQ(back.Frames()[0].pixels, (Bytes{200, 200}));
      EXPECT_EQ(back.Frames()[0].TransparentIndex(), 200);
    }
  }
}

TEST(GifImageLoad, RefusesMoreExtensionBlocksThanAnyImageNeeds) {
  // Each data sub-block is kept apart, so two bytes of the file would cost some fifty of memory: a large
  // body of one-byte comment blocks must be refused, not held.
  const Bytes one = BuildGif(CheckerboardGif(2, 2));
  const std::size_t imageAt = 13 + 6;  // after the screen and its two-colour table
  // The limit is checked at its edge: one block below it loads, and reaching it is refused.
  for (std::size_t blocks : {GifImage::kMaxExtensionBlocks - 1, GifImage::kMaxExtensionBlocks}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    Bytes file(one.begin(), one.begin() + imageAt);
    // Extension introducer 0x21 with the comment label 0xFE, placed ahead of the image descriptor.
    file.insert(file.end(), {0x21, 0xFE});
    for (std::size_t i = 0; i < blocks; ++i) {
      // A data sub-block of length 1 holding one byte, followed at the end by the zero-length
      // block that closes the extension.
      file.insert(file.end(), {1, 'x'});
    }
    file.push_back(0);
    file.insert(file.end(), one.begin() + imageAt, one.end());
    std::string error;
    const GifImage gif = Load(file, &error);
    if (blocks < GifImage::kMaxExtensionBlocks) {
      EXPECT_EQ(error, "");
      ASSERT_EQ(gif.Frames().size(), 1u);
      // Each one-byte sub-block is kept as its own entry.
      EXPECT_EQ(gif.Frames()[0].extensions.at(0).blocks.size(), blocks);
    } else {
      EXPECT_EQ(error, "The GIF image is damaged: it holds more than " +
                           std::to_string(GifImage::kMaxExtensionBlocks) + " extensions and extension blocks.");
      EXPECT_TRUE(gif.Empty());
    }
  }
}

// Each refused body leaves the image empty, and saving an empty image then fails with its own
// message.
TEST(GifImageLoad, RefusesNonGifBodiesAndEmptySaves) {
  struct Case {
    Bytes body;
    const char* error;
  };
  // A text body is quoted back after the signature error, while the PNG body is not. Read
  // little-endian, 0x10 0x27 is 10000 for both screen sides.
  const Case cases[] = {
      {BytesOf("GIF8"), "Not a GIF image (invalid signature). The service answered: GIF8"},
      {BytesOf("<html><body>502 Bad Gateway</body></html>"),
       "Not a GIF image (invalid signature). The service answered: <html><body>502 Bad Gateway</body></html>"},
      {ReadFileBytes(PngSuiteDir() / "basn0g01.png"), "Not a GIF image (invalid signature)."},
      {BytesOf("GIF89a"), "The GIF image is damaged: No screen descriptor detected."},
      {Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 5, 0, 0, 0, 0, ';'},
       "The GIF image is damaged: its logical screen of 0 x 5 pixels is empty or too large."},
      {Bytes{'G', 'I', 'F', '8', '9', 'a', 0x10, 0x27, 0x10, 0x27, 0, 0, 0, ';'},
       "The GIF image is damaged: its logical screen of 10000 x 10000 pixels is empty or too large."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    const GifImage gif = Load(c.body, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(gif.Empty());
    EXPECT_EQ(ErrorOf([&] { Save(gif); }), "Cannot save empty GIF");
  }
}

}  // namespace
}  // namespace imaging::test
