// The writers failing in the middle of a save, above all when memory runs out: giflib's writer and libjpeg's
// output each grow a buffer in memory, and when it cannot grow the save must end in the writer's message,
// leak nothing and leave the user's file as it was. This binary replaces operator new (AllocationLimit) and
// runs with LeakSanitizer on, which the asan preset leaves off for the other tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AllocationLimit.h"
#include "ImagingTestSupport.h"
#include "imaging/SaveImageAs.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define VANTILE_CHECKS_LEAKS 1
#endif

namespace imaging::test {
namespace {

// Above everything the writers allocate for one row or one colour table, below the encoded pictures (noise
// of 1000 x 600 pixels takes several times this in GIF and in JPEG).
constexpr std::size_t kLimit = std::size_t{256} << 10;
constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

Bytes Noise(std::size_t size) {
  std::mt19937 random(20240611);
  Bytes bytes(size);
  for (std::uint8_t& b : bytes) {
    b = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

// A GIF of width x height pixels of noise over a table of 256 colours.
Bytes NoiseGif(int width, int height) {
  TestGif layout;
  layout.width = width;
  layout.height = height;
  for (int i = 0; i < 256; ++i) {
    layout.globalColours.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 0});
  }
  TestFrame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels = Noise(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  layout.frames.push_back(frame);
  return BuildGif(layout);
}

Bitmap NoiseBitmap(int width, int height) {
  Bitmap bitmap(width, height, 24);
  const Bytes pixels = Noise(bitmap.Stride() * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    std::memcpy(bitmap.Row(y), pixels.data() + static_cast<std::size_t>(y) * bitmap.Stride(), bitmap.Stride());
  }
  return bitmap;
}

class WriterFailure : public testing::Test {
 protected:
  void SetUp() override {
#if VANTILE_CHECKS_LEAKS
    const char* options = std::getenv("ASAN_OPTIONS");
    ASSERT_TRUE(options != nullptr && std::strstr(options, "detect_leaks=1") != nullptr)
        << "run with ASAN_OPTIONS=detect_leaks=1 (ctest sets it for this binary): the leak check is the point";
#endif
    base::MemoryStream gif = StreamOf(NoiseGif(1000, 600));
    gif_.LoadFromStream(gif);
    base::MemoryStream png = StreamOf(BuildPng(ImageParts(1000, 600, 8, 2, Noise(1000 * 600 * 3))));
    png_.LoadFromStream(png);
  }

  TemporaryFolder folder_;
  PngImage png_;
  GifImage gif_;
  Picture display_;
};

TEST_F(WriterFailure, EndsInTheWritersMessageLeaksNothingAndKeepsTheFile) {
  struct Case {
    const char* name;
    base::SaveFormat format;
    int width, height;  // of the display's bitmap
    std::size_t limit;  // of any one allocation while saving
    const char* message;
  };
  const Case cases[] = {
      {"1_gif_out_of_memory.gif", base::SaveFormat::Gif, 1, 1, kLimit, "Cannot save the GIF image: out of memory."},
      {"2_jpeg_out_of_memory.jpg", base::SaveFormat::Jpg, 1000, 600, kLimit, "The JPEG could not be made: Insufficient memory (case 10)"},
      {"3_jpeg_out_of_memory.jpeg", base::SaveFormat::Jpeg, 1000, 600, kLimit,
       "The JPEG could not be made: Insufficient memory (case 10)"},
      {"4_jpeg_too_wide.jpg", base::SaveFormat::Jpg, 65501, 1, kNoLimit,
       "The JPEG could not be made: Maximum supported image dimension is 65500 pixels"},
      {"5_png_out_of_memory.png", base::SaveFormat::Png, 1, 1, kLimit, "Cannot save the PNG image: out of memory."},
      {"6_bmp_out_of_memory.bmp", base::SaveFormat::Bmp, 1000, 600, kLimit, "Cannot save the BMP image: out of memory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    display_.BitmapView() = NoiseBitmap(c.width, c.height);
    const std::filesystem::path path = folder_.Path() / c.name;
    WriteFileBytes(path, BytesOf("the user's file"));
    std::string message;
    std::size_t refused = 0;
    {
      const AllocationLimit limit(c.limit);
      message = ErrorOf([&] { SaveImageAs(path, c.format, png_, gif_, display_); });
      refused = limit.Refused();
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(ReadFileBytes(path), BytesOf("the user's file"));
    EXPECT_EQ(FilesIn(folder_.Path()).size(), 1u) << "no temporary file was made";
#if VANTILE_CHECKS_LEAKS
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the failed save leaked (report above)";
#endif
    if (c.limit != kNoLimit) {
      EXPECT_GT(refused, 0u) << "the output's growth was refused";
      // With memory to spare the same save goes through: it was the memory that failed, not the picture.
      ASSERT_EQ(ErrorOf([&] { SaveImageAs(path, c.format, png_, gif_, display_); }), "");
      EXPECT_GT(ReadFileBytes(path).size(), c.limit);
    }
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace imaging::test
