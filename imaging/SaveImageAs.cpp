#include "imaging/SaveImageAs.h"

#include <new>
#include <string>

#include "base/Error.h"
#include "imaging/BmpWriter.h"
#include "imaging/JpegWriter.h"

namespace imaging {

namespace {

// The PNG and BMP writers build the whole file in memory; running out of it is said in the sentence the GIF
// writer uses, not as "std::bad_alloc". (The GIF and JPEG writers say it themselves.)
template <typename Encode>
auto EncodeOrSayOutOfMemory(const char* format, Encode&& encode) {
  try {
    return encode();
  } catch (const std::bad_alloc&) {
    throw base::Error(std::string("Cannot save the ") + format + " image: out of memory.");
  }
}

}  // namespace

void SaveImageAs(const std::filesystem::path& FileName, base::SaveFormat format, const PngImage& png,
                 const GifImage& gif, Picture& display, LinkAtPath link) {
  base::MemoryStream encoded;
  switch (base::WrittenAs(format)) {
    case base::SavedImage::PngAnswer:
      EncodeOrSayOutOfMemory("PNG", [&] { png.SaveToStream(encoded); });
      WriteFileAtomically(FileName, encoded.Bytes(), link);
      return;
    case base::SavedImage::GifAnswer:
      gif.SaveToStream(encoded);
      WriteFileAtomically(FileName, encoded.Bytes(), link);
      return;
    case base::SavedImage::DisplayAsJpeg:
      WriteFileAtomically(FileName, EncodeJpeg(display.BitmapView()), link);
      return;
    case base::SavedImage::DisplayAsBmp:
      WriteFileAtomically(FileName, EncodeOrSayOutOfMemory("BMP", [&] { return EncodeBmp(display.BitmapView()); }),
                          link);
      return;
  }
}

}  // namespace imaging
