#include "imaging/ShowAnswer.h"

#include <utility>

namespace imaging {

void ClearDisplay(Picture& display) { display.Clear(); }

void ShowAnswer(base::MemoryStream& Stream, base::AnswerFormat format, PngImage& png, GifImage& gif,
                Picture& display, Rgb windowColour) {
  Stream.Seek(0);
  // The display must not go on showing the previous answer when this one fails, in reading or in drawing.
  display.Clear();
  Bitmap drawn;
  if (format == base::AnswerFormat::Gif) {
    gif.LoadFromStream(Stream);
    gif.Draw(drawn, windowColour);
  } else {
    png.LoadFromStream(Stream);
    png.Draw(drawn);
  }
  display.BitmapView() = std::move(drawn);
}

}  // namespace imaging
