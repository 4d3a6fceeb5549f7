#pragma once

#include <gif_lib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/GifImage.h"

namespace imaging {

// The steps in which GifImage::LoadFromStream reads a GIF through giflib's record reader. Each throws
// base::Error "The GIF image is damaged: <why>." (or, for a limit on the pixels, "The GIF image is too
// large: ...") when it cannot do its part; giflib's own faults come with its words. Nothing outside
// imaging/ needs these.

// The file's bytes, as giflib's input function reads them; pos is how far it has read.
struct GifMemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

struct GifDecoderCloser {
  void operator()(GifFileType* gif) const;
};
using GifDecoderPtr = std::unique_ptr<GifFileType, GifDecoderCloser>;

// What one read counts against the holder's limits, over the whole file.
struct GifReadCounts {
  std::size_t totalPixels = 0;
  std::size_t extensionBlocks = 0;
};

// Opens giflib's decoder on reader: it reads the signature and the logical screen with its global table.
GifDecoderPtr OpenGifDecoder(GifMemoryReader& reader);

// Throws unless the logical screen has pixels and lies within GifImage::kMaxScreenSide and kMaxScreenPixels.
void CheckGifScreen(const GifFileType& gif);

// The colours of a giflib colour map; none for a null map.
std::vector<Rgb> CopyGifColours(const ColorMapObject* map);

// Reads the type of the next record: TERMINATE_RECORD_TYPE, EXTENSION_RECORD_TYPE or
// IMAGE_DESC_RECORD_TYPE; throws for any other.
GifRecordType ReadGifRecordType(GifFileType* gif);

// Reads the extension whose record was just met, with all its data sub-blocks, counting each against
// GifImage::kMaxExtensionBlocks.
GifExtension ReadGifExtension(GifFileType* gif, GifReadCounts& counts);

// Reads the frame whose image record was just met, to follow the frames and on the screen that holder
// holds, with the extensions read since the frame before: its descriptor, its pixels (de-interlaced), the
// check of its indices and its clipping to the screen. Counts its pixels against GifImage::kMaxTotalPixels
// and it against kMaxFrames; a failure names the frame by its number.
GifFrame ReadGifFrame(GifFileType* gif, const GifImage& holder, std::vector<GifExtension> extensions,
                      GifReadCounts& counts);

}  // namespace imaging
