#include "imaging/SaveImageAs.h"

#include "base/Error.h"
#include "imaging/BmpWriter.h"
#include "imaging/JpegWriter.h"
#include "imaging/WriteFileAtomically.h"

namespace imaging {

void SaveImageAs(const std::filesystem::path& FileName, int Row, const PngImage& png, const GifImage& gif,
                 Picture& display) {
  base::MemoryStream encoded;
  switch (Row) {
    case 0:
      png.SaveToStream(encoded);
      WriteFileAtomically(FileName, encoded.Bytes());
      return;
    case 1:
      gif.SaveToStream(encoded);
      WriteFileAtomically(FileName, encoded.Bytes());
      return;
    case 2:
    case 3:
      WriteFileAtomically(FileName, EncodeJpeg(display.BitmapView()));
      return;
    case 4:
      WriteFileAtomically(FileName, EncodeBmp(display.BitmapView()));
      return;
    default:
      return;
  }
}

}  // namespace imaging
