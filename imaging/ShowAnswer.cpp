#include "imaging/ShowAnswer.h"

#include <new>
#include <string>
#include <utility>

#include "base/Error.h"

namespace imaging {

void ClearDisplay(Picture& display) { display.Clear(); }

void ShowAnswer(base::MemoryStream& Stream, base::AnswerFormat format, PngImage& png, GifImage& gif,
                Picture& display, Rgb windowColour) {
  Stream.Seek(0);
  // The display must not go on showing the previous answer when this one fails, in reading or in drawing.
  display.Clear();
  const bool isGif = format == base::AnswerFormat::Gif;
  Bitmap drawn;
  try {
    if (isGif) {
      gif.LoadFromStream(Stream);
      gif.Draw(drawn, windowColour);
    } else {
      png.LoadFromStream(Stream);
      png.Draw(drawn);
    }
  } catch (const std::bad_alloc&) {
    // The readers copy the chunks and decode the frames into buffers of their own, within their limits on
    // what a file may make them allocate; a machine short of memory can still refuse one.
    throw base::Error(std::string("Out of memory for reading the ") + (isGif ? "GIF" : "PNG") + " image.");
  }
  display.BitmapView() = std::move(drawn);
}

}  // namespace imaging
