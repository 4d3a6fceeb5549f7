/*
 * Checks ShowAnswer, which loads a PNG or GIF answer into its own holder and shows it in the
 * display. The Holders struct keeps the three objects across calls, so each test can see what a
 * later answer leaves in the other holder. Show returns ShowAnswer's error text, which is empty on
 * success.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ImagingTestSupport.h"
#include "imaging/SaveImageAs.h"
#include "imaging/ShowAnswer.h"

namespace imaging::test {
namespace {

const Rgb kWindow{240, 240, 240};

// A 2 x 2 GIF, narrow enough that its width is easy to tell from the PNG answers.
Bytes SmallGif() { return BuildGif(CheckerboardGif(2, 2)); }

struct Holders {
  PngImage png;
  GifImage gif;
  Picture display;

  std::string Show(const Bytes& body, bool asGif) {
    base::MemoryStream stream = StreamOf(body);
    // Because the stream is left at its end, ShowAnswer must rewind it before reading.
    stream.Seek(body.size());  // the downloader leaves the position at the end
    const base::AnswerFormat format = asGif ? base::AnswerFormat::Gif : base::AnswerFormat::Png;
    return ErrorOf([&] { ShowAnswer(stream, format, png, gif, display, kWindow); });
  }
};

TEST(ShowAnswer, EachAnswerLoadsOnlyTheHolderOfItsKind) {
  Holders h;
  ASSERT_EQ(h.Show(ChartLikePng(40, 4), false), "");
  ASSERT_EQ(h.Show(SmallGif(), true), "");
  EXPECT_EQ(h.png.Header().width, 40) << "a GIF answer leaves the PNG holder as it was";
  ASSERT_NE(h.display.Get(), nullptr);
  EXPECT_EQ(h.display.Get()->Width(), 2);
  ASSERT_EQ(h.Show(ChartLikePng(30, 3), false), "");
  EXPECT_EQ(h.gif.Frames().size(), 1u) << "a PNG answer leaves the GIF holder as it was";
  EXPECT_EQ(h.display.Get()->Width(), 30);
}

TEST(ShowAnswer, AFailedAnswerEmptiesTheDisplayAndOnlyItsOwnHolder) {
  Holders h;
  ASSERT_EQ(h.Show(ChartLikePng(40, 4), false), "");
  ASSERT_EQ(h.Show(SmallGif(), true), "");
  // The message quotes the service's own text after the reason the GIF was refused.
  EXPECT_EQ(h.Show(BytesOf("chl: too long\n"), true),
            "Not a GIF image (invalid signature). The service answered: chl: too long");
  EXPECT_TRUE(h.display.Empty());
  EXPECT_TRUE(h.gif.Empty());
  // A failed GIF answer empties the GIF holder but leaves the earlier PNG image in place.
  EXPECT_TRUE(h.png.HasImage());
  // Saving as PNG still writes the last PNG answer.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vantile-show-answer-" + std::to_string(::getpid()) + ".png");
  SaveImageAs(path, base::SaveFormat::Png, h.png, h.gif, h.display);
  int width = 0;
  QtPixels(ReadFileBytes(path), &width);
  EXPECT_EQ(width, 40);
  std::filesystem::remove(path);
}

TEST(ShowAnswer, AGifWithoutFramesShowsAnEmptyBitmap) {
  Holders h;
  const Bytes noFrames = {'G', 'I', 'F', '8', '7', 'a', 5, 0, 5, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255, ';'};
  // A GIF with no frames loads without error and gives a display holding an empty bitmap rather
  // than none.
  EXPECT_EQ(h.Show(noFrames, true), "");
  ASSERT_NE(h.display.Get(), nullptr);
  EXPECT_TRUE(h.display.Get()->Empty());
  EXPECT_TRUE(h.gif.Empty());
}

}  // namespace
}  // namespace imaging::test
