/*
 * Holds a PNG as its chunks plus decoded rows. Loading checks the chunks with WalkPngChunks, then
 * has libpng decode the file cut at IEND's end. complete_ is set only after both succeed, and
 * saving (EncodePng) and drawing (DrawPng) need it.
 */
#include "imaging/PngImage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/Error.h"
#include "imaging/InvalidSignatureMessage.h"
#include "imaging/PngChunks.h"
#include "imaging/PngDecode.h"
#include "imaging/PngDraw.h"
#include "imaging/PngEncode.h"
#include "imaging/PngLayout.h"

namespace imaging {

void PngImage::Clear() noexcept {
  chunks_.clear();
  header_ = {};
  rows_.clear();
  complete_ = false;
}

std::size_t PngImage::RowBytes() const noexcept {
  return header_.width > 0 ? PngRowBytes(header_, static_cast<std::size_t>(header_.width)) : 0;
}

void PngImage::LoadFromStream(base::MemoryStream& Stream) {
  Clear();
  const std::span<const std::uint8_t> all = Stream.Bytes();
  const std::span<const std::uint8_t> file =
      Stream.Position() < all.size() ? all.subspan(Stream.Position()) : std::span<const std::uint8_t>();
  if (file.size() < sizeof kPngSignature || std::memcmp(file.data(), kPngSignature, sizeof kPngSignature) != 0) {
    throw base::Error(InvalidSignatureMessage("PNG", file));
  }
  PngHeader header;
  const std::vector<std::size_t> ends = WalkPngChunks(file, chunks_, header);
  // The last end is IEND's, so bytes after IEND are neither decoded nor consumed.
  const std::size_t fileEnd = ends.back();
  PngDecoded decoded = DecodePngRows(file.first(fileEnd), header);
  if (!decoded.ok) {
    // Keep the chunks before the one libpng failed in, the one holding the last byte it read.
    const auto failedIn = std::lower_bound(ends.begin(), ends.end(), decoded.readUpTo);
    // Keeps chunks ending before readUpTo: with ends {33, 100, 200} and readUpTo 150, two are
    // kept; with readUpTo 100, only one.
    chunks_.resize(static_cast<std::size_t>(failedIn - ends.begin()));
    ThrowPngDamaged(decoded.failure);
  }
  header_ = header;
  rows_ = std::move(decoded.rows);
  complete_ = true;
  // file began at the old position, so this lands just past IEND.
  Stream.Seek(Stream.Position() + fileEnd);
}

void PngImage::SaveToStream(base::MemoryStream& Stream) const {
  if (!complete_) {
    throw base::Error(Empty() ? "Cannot save empty PNG" : "Cannot save an incomplete PNG image");
  }
  const std::vector<std::uint8_t> out = EncodePng(*this);
  Stream.WriteBuffer(out.data(), out.size());
}

// An incomplete holder gives an empty bitmap rather than a partial drawing.
void PngImage::Draw(Bitmap& bitmap) const { bitmap = complete_ ? DrawPng(*this) : Bitmap(); }

}  // namespace imaging
