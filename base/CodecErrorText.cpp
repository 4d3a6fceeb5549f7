/*
 * Falls back to the library name and numeric code whenever the library gives no words.
 */
#include "base/CodecErrorText.h"

namespace base {

std::string CodecErrorText(const char* library, const char* text, int code) {
  if (text == nullptr || *text == '\0') {
    return std::string(library) + " error " + std::to_string(code);
  }
  return text;
}

}  // namespace base
