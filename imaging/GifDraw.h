#pragma once

#include "imaging/Bitmap.h"
#include "imaging/GifImage.h"

namespace imaging {

// The display's bitmap of a holder with at least one frame, from its first frame: a copy of the frame (8
// bits, its palette) when it covers the whole screen and has no transparent colour; otherwise the screen's
// size at 24 bits with the frame's palette copied, first filled with the background colour (windowColour
// when there is no global table, or the background index lies beyond it) when the frame is transparent,
// and the frame drawn onto it. Throws base::Error when the bitmap does not fit in memory.
Bitmap DrawGif(const GifImage& image, Rgb windowColour);

}  // namespace imaging
