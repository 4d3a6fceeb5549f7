#pragma once

#include <gif_lib.h>

#include <string>

#include "base/CodecErrorText.h"

namespace base {

// giflib's words for its error code (a D_GIF_ERR_ or E_GIF_ERR_ value, or any other int), for the window's
// GIF reader and writer and the service's GIF writer alike. Inline, so that base itself links no codec: only
// the parts that call it link giflib.
inline std::string GifErrorText(int code) { return CodecErrorText("giflib", GifErrorString(code), code); }

}  // namespace base
