/*
 * Builds the words for a C codec library's error from its own message, falling back to the
 * library's name and numeric code.
 */
#include "imaging/CodecErrorText.h"

#include <gif_lib.h>

namespace imaging {

std::string CodecErrorText(const char* library, const char* text, int code) {
  // Example: library "giflib", null text and code 7 give "giflib error 7".
  if (text == nullptr || *text == '\0') {
    return std::string(library) + " error " + std::to_string(code);
  }
  return text;
}

std::string GifErrorText(int code) { return CodecErrorText("giflib", GifErrorString(code), code); }

}  // namespace imaging
