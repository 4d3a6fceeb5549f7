#include "imaging/GifImage.h"

#include "base/Error.h"

namespace imaging {

int GifFrame::TransparentIndex() const { return -1; }

void GifImage::Clear() noexcept { *this = GifImage(); }

void GifImage::LoadFromStream(base::MemoryStream&) {
  Clear();
  throw base::Error("The GIF reader is not ready yet.");
}

void GifImage::SaveToStream(base::MemoryStream&) const { throw base::Error("Cannot save empty GIF"); }

void GifImage::Draw(Bitmap& bitmap, Rgb) const { bitmap = Bitmap(); }

}  // namespace imaging
