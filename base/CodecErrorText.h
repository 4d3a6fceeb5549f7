#pragma once

#include <string>

namespace base {

// The words for one error of a C codec library, to end a sentence shown to the user. text is what the
// library answered for its error code: giflib's GifErrorString, or the message libjpeg formatted. It may be
// null or empty (GifErrorString answers null for a code it does not know); the words are then
// "<library> error <code>", so that no string is ever made from a null pointer.
std::string CodecErrorText(const char* library, const char* text, int code);

}  // namespace base
