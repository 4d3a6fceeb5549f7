// An answer that does not fit in memory: the readers copy its chunks and decode its frames into buffers of
// their own, and when one cannot be had the user reads a sentence, not "std::bad_alloc". In the binary that
// replaces operator new (AllocationLimit).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "AllocationLimit.h"
#include "ImagingTestSupport.h"
#include "imaging/ShowAnswer.h"

namespace imaging::test {
namespace {

// Below the 600,000 bytes of the GIF frame's pixels and of the PNG's image data chunk.
constexpr std::size_t kLimit = std::size_t{256} << 10;

// Noise does not compress, so the PNG's IDAT chunk is as large as its pixels.
Bytes Noise(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t state = 20240611;
  for (std::uint8_t& b : bytes) {
    state = state * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

TEST(ShowAnswer, MemoryRunningOutIsSaidInASentence) {
  struct Case {
    const char* name;
    Bytes body;
    base::AnswerFormat format;
    const char* message;
  };
  const Case cases[] = {
      {"1_png", BuildPng(ImageParts(1000, 600, 8, 0, Noise(1000 * 600))), base::AnswerFormat::Png,
       "Out of memory for reading the PNG image."},
      {"2_gif", BuildGif(CheckerboardGif(1000, 600)), base::AnswerFormat::Gif, "Out of memory for reading the GIF image."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngImage png;
    GifImage gif;
    Picture display;
    base::MemoryStream stream = StreamOf(c.body);
    std::string message;
    {
      const AllocationLimit limit(kLimit);
      message = ErrorOf([&] { ShowAnswer(stream, c.format, png, gif, display, Rgb{}); });
      EXPECT_GT(limit.Refused(), 0u);
    }
    EXPECT_EQ(message, c.message);
    EXPECT_TRUE(display.Empty());
    // With memory to spare the same answer shows: it was the memory that failed, not the image.
    ASSERT_EQ(ErrorOf([&] { ShowAnswer(stream, c.format, png, gif, display, Rgb{}); }), "");
    ASSERT_NE(display.Get(), nullptr);
    EXPECT_EQ(display.Get()->Width(), 1000);
  }
}

}  // namespace
}  // namespace imaging::test
