#pragma once

#include "base/AnswerFormat.h"
#include "base/MemoryStream.h"
#include "imaging/Bitmap.h"
#include "imaging/GifImage.h"
#include "imaging/PngImage.h"

namespace imaging {

// Empties the display picture; the view then shows its white panel.
void ClearDisplay(Picture& display);

// Reads the whole Stream (from position 0) into the holder of format (gif for AnswerFormat::Gif, else png)
// and draws that holder into display's bitmap view. windowColour fills a transparent GIF that has no global
// colour table. Throws base::Error with the reader's text when the body is not a valid image of its kind,
// and "Out of memory for reading the PNG image." (or GIF) when memory runs out; the holder then keeps what
// it read before the failure and the display is left empty.
void ShowAnswer(base::MemoryStream& Stream, base::AnswerFormat format, PngImage& png, GifImage& gif,
                Picture& display, Rgb windowColour);

}  // namespace imaging
