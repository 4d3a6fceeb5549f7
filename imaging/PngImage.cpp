#include "imaging/PngImage.h"

#include "base/Error.h"

namespace imaging {

void PngImage::Clear() noexcept {
  chunks_.clear();
  header_ = {};
  rows_.clear();
  complete_ = false;
}

std::size_t PngImage::RowBytes() const noexcept { return 0; }

void PngImage::LoadFromStream(base::MemoryStream&) {
  Clear();
  throw base::Error("The PNG reader is not ready yet.");
}

void PngImage::SaveToStream(base::MemoryStream&) const { throw base::Error("Cannot save empty PNG"); }

void PngImage::Draw(Bitmap& bitmap) const { bitmap = Bitmap(); }

}  // namespace imaging
