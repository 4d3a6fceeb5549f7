#include "imaging/ShowAnswer.h"

namespace imaging {

void ClearDisplay(Picture& display) { display.Clear(); }

void ShowAnswer(base::MemoryStream& Stream, bool Gif, PngImage& png, GifImage& gif, Picture& display,
                Rgb windowColour) {
  Stream.Seek(0);
  // The display must not go on showing the previous answer when this one fails.
  display.Clear();
  if (Gif) {
    gif.LoadFromStream(Stream);
    gif.Draw(display.BitmapView(), windowColour);
  } else {
    png.LoadFromStream(Stream);
    png.Draw(display.BitmapView());
  }
}

}  // namespace imaging
