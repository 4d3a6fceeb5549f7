#include "imaging/SaveImageAs.h"

#include "base/Error.h"
#include "imaging/Encoders.h"
#include "imaging/WriteFileAtomically.h"

namespace imaging {

void SaveImageAs(const std::filesystem::path& FileName, base::SaveFormat format, const PngImage& png,
                 const GifImage& gif, Picture& display) {
  base::MemoryStream encoded;
  switch (base::SaveFormatOf(format).written) {
    case base::SavedImage::PngAnswer:
      png.SaveToStream(encoded);
      WriteFileAtomically(FileName, encoded.Bytes());
      return;
    case base::SavedImage::GifAnswer:
      gif.SaveToStream(encoded);
      WriteFileAtomically(FileName, encoded.Bytes());
      return;
    case base::SavedImage::DisplayAsJpeg:
      WriteFileAtomically(FileName, EncodeJpeg(display.BitmapView()));
      return;
    case base::SavedImage::DisplayAsBmp:
      WriteFileAtomically(FileName, EncodeBmp(display.BitmapView()));
      return;
  }
}

}  // namespace imaging
