#pragma once

#include "imaging/Bitmap.h"
#include "imaging/PngImage.h"

namespace imaging {

// The display's bitmap of a holder that HasImage(), by the display rules. Partial transparency (an alpha
// channel, or a palette image whose tRNS leaves no entry, or more than one, below opaque) gives 32 bits with
// alpha, cleared to black and blended onto. Every other image keeps its pixels as stored, at 1 bit for bit
// depth 1, 4 bits for depths 2 and 4, 8 bits for an 8-bit palette and 24 bits otherwise (16-bit samples keep
// their high byte). The palette, or for a grey image the grey ramp of its depth, is copied in every case.
// Throws base::Error when the bitmap does not fit in memory.
Bitmap DrawPng(const PngImage& png);

}  // namespace imaging
