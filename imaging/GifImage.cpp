/*
 * Implements the GIF holder around giflib. Loading checks the signature, opens a decoder over the
 * stream's bytes from its position on, and copies the logical screen and global table. It then
 * reads records in file order, gathering extensions until the next image record takes them as that
 * frame's own. Extensions left after the last frame become the trailing ones. Saving and drawing
 * hand the whole holder to EncodeGif and DrawGif.
 */
#include "imaging/GifImage.h"

#include <gif_lib.h>

#include <cstring>
#include <utility>

#include "base/Error.h"
#include "imaging/GifDecode.h"
#include "imaging/GifDraw.h"
#include "imaging/GifEncode.h"
#include "imaging/InvalidSignatureMessage.h"

namespace imaging {

int GifFrame::TransparentIndex() const {
  int index = -1;
  for (const GifExtension& extension : extensions) {
    if (extension.function == GRAPHICS_EXT_FUNC_CODE && !extension.blocks.empty() &&
        extension.blocks.front().size() >= 4) {
      const auto& block = extension.blocks.front();
      // Bit 0 of the block's first byte flags transparency and byte 3 holds the index; the last
      // graphic control extension decides, so a later one without the flag resets the result to
      // -1.
      index = (block[0] & 0x01) != 0 ? block[3] : -1;
    }
  }
  return index;
}

void GifImage::Clear() noexcept {
  screenWidth_ = 0;
  screenHeight_ = 0;
  colourResolution_ = 8;
  backgroundIndex_ = 0;
  aspectByte_ = 0;
  globalColours_.clear();
  frames_.clear();
  trailing_.clear();
}

void GifImage::LoadFromStream(base::MemoryStream& Stream) {
  // Clearing first means that after a failure the holder holds only what this call read.
  Clear();
  const std::span<const std::uint8_t> all = Stream.Bytes();
  const std::span<const std::uint8_t> file =
      Stream.Position() < all.size() ? all.subspan(Stream.Position()) : std::span<const std::uint8_t>();
  // Checked before giflib runs, so a body that is not a GIF, such as a service's error text, gets
  // a message quoting its first line.
  if (file.size() < 6 || (std::memcmp(file.data(), "GIF87a", 6) != 0 && std::memcmp(file.data(), "GIF89a", 6) != 0)) {
    throw base::Error(InvalidSignatureMessage("GIF", file));
  }
  GifMemoryReader reader{file.data(), file.size(), 0};
  const GifDecoderPtr gif = OpenGifDecoder(reader);
  CheckGifScreen(*gif);
  screenWidth_ = gif->SWidth;
  screenHeight_ = gif->SHeight;
  colourResolution_ = gif->SColorResolution;
  backgroundIndex_ = gif->SBackGroundColor;
  aspectByte_ = gif->AspectByte;
  globalColours_ = CopyGifColours(gif->SColorMap);

  // A frame is kept only once it is read whole, so a failure leaves the frames before it.
  std::vector<GifExtension> pending;  // the extensions read since the last frame
  GifReadCounts counts;
  for (GifRecordType record = ReadGifRecordType(gif.get()); record != TERMINATE_RECORD_TYPE;
       record = ReadGifRecordType(gif.get())) {
    if (record == EXTENSION_RECORD_TYPE) {
      pending.push_back(ReadGifExtension(gif.get(), counts));
    } else {
      // std::exchange hands the gathered extensions to this frame and leaves pending empty for the
      // next one.
      frames_.push_back(ReadGifFrame(gif.get(), *this, std::exchange(pending, {}), counts));
    }
  }
  trailing_ = std::move(pending);
  // Moves the stream just past the bytes giflib consumed, so any data after the GIF stays unread.
  Stream.Seek(Stream.Position() + reader.pos);
}

void GifImage::SaveToStream(base::MemoryStream& Stream) const {
  if (frames_.empty()) {
    throw base::Error("Cannot save empty GIF");
  }
  const std::vector<std::uint8_t> out = EncodeGif(*this);
  Stream.WriteBuffer(out.data(), out.size());
}

void GifImage::Draw(Bitmap& bitmap, Rgb windowColour) const {
  bitmap = frames_.empty() ? Bitmap() : DrawGif(*this, windowColour);
}

}  // namespace imaging
