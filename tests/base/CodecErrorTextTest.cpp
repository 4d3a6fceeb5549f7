#include "base/GifErrorText.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <string>

namespace base::test {
namespace {

// giflib answers null for a code it does not know; a string made from that would be undefined behaviour.
TEST(CodecErrorText, GivesTheLibrarysWordsOrNamesTheCode) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"1_gif_write_failed", GifErrorText(E_GIF_ERR_WRITE_FAILED), "Failed to write to given file"},
      {"2_gif_image_defective", GifErrorText(D_GIF_ERR_IMAGE_DEFECT), "Image is defective, decoding aborted"},
      {"3_gif_unknown_code", GifErrorText(9999), "giflib error 9999"},
      {"4_gif_success_has_no_words", GifErrorText(0), "giflib error 0"},
      {"5_gif_negative_code", GifErrorText(-1), "giflib error -1"},
      {"6_null_text", CodecErrorText("libjpeg", nullptr, 42), "libjpeg error 42"},
      {"7_empty_text", CodecErrorText("libjpeg", "", 7), "libjpeg error 7"},
      {"8_text_as_given", CodecErrorText("libjpeg", "Bogus message code 3", 3), "Bogus message code 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

}  // namespace
}  // namespace base::test
