#pragma once

#include <string>

namespace imaging {

// The words for one error of a C codec library, to end a sentence shown to the user. text is what the
// library answered for its error code: giflib's GifErrorString, or the message libjpeg formatted. It may be
// null or empty (GifErrorString answers null for a code it does not know); the words are then
// "<library> error <code>", so that no string is ever made from a null pointer.
std::string CodecErrorText(const char* library, const char* text, int code);

// giflib's words for its error code (a D_GIF_ERR_ or E_GIF_ERR_ value, or any other int).
std::string GifErrorText(int code);

}  // namespace imaging
