#include "imaging/GifDecode.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/Error.h"
#include "base/GifErrorText.h"
#include "imaging/GifRowOrder.h"

namespace imaging {

namespace {

[[noreturn]] void ThrowGifDamaged(const std::string& why) {
  throw base::Error("The GIF image is damaged: " + why + ".");
}

std::string ReaderText(int error) {
  if (error == D_GIF_ERR_READ_FAILED) {
    return "the file ends early";
  }
  return base::GifErrorText(error);
}

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<GifMemoryReader*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(count < 0 ? 0 : count), reader->size - reader->pos);
  std::memcpy(out, reader->data + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

// Counts one extension or extension block; throws once the file holds more than the limit.
void CountExtensionBlock(GifReadCounts& counts) {
  if (++counts.extensionBlocks > GifImage::kMaxExtensionBlocks) {
    ThrowGifDamaged("it holds more than " + std::to_string(GifImage::kMaxExtensionBlocks) +
                    " extensions and extension blocks");
  }
}

// Reads the image descriptor whose record was just met, and returns the frame it describes, without its
// pixels. Throws unless the frame has pixels, fits the frame and pixel limits (counts is the file so far,
// framesBefore how many frames came before) and has a colour table, its own or the global one of
// globalColours entries.
GifFrame ReadFrameDescriptor(GifFileType* gif, std::size_t framesBefore, std::size_t globalColours,
                             const GifReadCounts& counts, const std::string& name) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) {
    ThrowGifDamaged(ReaderText(gif->Error));
  }
  const GifImageDesc& desc = gif->Image;
  if (framesBefore >= GifImage::kMaxFrames) {
    ThrowGifDamaged("it holds more than " + std::to_string(GifImage::kMaxFrames) + " frames");
  }
  if (desc.Width <= 0 || desc.Height <= 0) {
    ThrowGifDamaged(name + " has no pixels");
  }
  const std::size_t pixels = static_cast<std::size_t>(desc.Width) * static_cast<std::size_t>(desc.Height);
  if (pixels > GifImage::kMaxTotalPixels - counts.totalPixels) {
    throw base::Error("The GIF image is too large: its frames hold more than " +
                      std::to_string(GifImage::kMaxTotalPixels) + " pixels.");
  }
  GifFrame frame;
  frame.left = desc.Left;
  frame.top = desc.Top;
  frame.width = desc.Width;
  frame.height = desc.Height;
  frame.interlaced = desc.Interlace;
  frame.localColours = CopyGifColours(desc.ColorMap);
  if (frame.localColours.empty() && globalColours == 0) {
    ThrowGifDamaged(name + " has no colour table");
  }
  return frame;
}

// Reads the frame's pixels into frame.pixels, rows top-down whatever order the file gives them in. Throws
// giflib's text, after the frame's name, when the data are cut or broken.
void ReadPixels(GifFileType* gif, GifFrame& frame, const std::string& name) {
  const auto width = static_cast<std::size_t>(frame.width);
  frame.pixels.resize(width * static_cast<std::size_t>(frame.height));
  for (int y : GifRowOrder(frame.height, frame.interlaced)) {
    if (DGifGetLine(gif, frame.pixels.data() + static_cast<std::size_t>(y) * width, frame.width) == GIF_ERROR) {
      ThrowGifDamaged(name + ": " + ReaderText(gif->Error));
    }
  }
}

// Throws unless every pixel's index lies within the frame's table of tableSize entries or is its
// transparent index. That one may lie beyond the table: such pixels are never looked up.
void CheckIndices(const GifFrame& frame, std::size_t tableSize, const std::string& name) {
  const int transparent = frame.TransparentIndex();
  const auto beyond = std::find_if(frame.pixels.begin(), frame.pixels.end(),
                                   [&](std::uint8_t index) { return index >= tableSize && index != transparent; });
  if (beyond != frame.pixels.end()) {
    ThrowGifDamaged(name + " uses colour " + std::to_string(*beyond) + " of a table of " + std::to_string(tableSize));
  }
}

// Cuts the frame to the part of it on the logical screen, as nothing outside that is ever shown. Throws when
// no part of it is on the screen.
void ClipToScreen(GifFrame& frame, int screenWidth, int screenHeight, const std::string& name) {
  const int left = std::max(frame.left, 0);
  const int top = std::max(frame.top, 0);
  const int right = std::min(frame.left + frame.width, screenWidth);
  const int bottom = std::min(frame.top + frame.height, screenHeight);
  if (left >= right || top >= bottom) {
    ThrowGifDamaged(name + " lies outside the logical screen");
  }
  if (left == frame.left && top == frame.top && right - left == frame.width && bottom - top == frame.height) {
    return;
  }
  const auto width = static_cast<std::size_t>(frame.width);
  std::vector<std::uint8_t> clipped;
  clipped.reserve(static_cast<std::size_t>(right - left) * static_cast<std::size_t>(bottom - top));
  for (int y = top; y < bottom; ++y) {
    const std::size_t at =
        static_cast<std::size_t>(y - frame.top) * width + static_cast<std::size_t>(left - frame.left);
    const auto from = frame.pixels.begin() + static_cast<std::ptrdiff_t>(at);
    clipped.insert(clipped.end(), from, from + (right - left));
  }
  frame.pixels = std::move(clipped);
  frame.left = left;
  frame.top = top;
  frame.width = right - left;
  frame.height = bottom - top;
}

}  // namespace

void GifDecoderCloser::operator()(GifFileType* gif) const {
  int error = 0;
  DGifCloseFile(gif, &error);
}

std::vector<Rgb> CopyGifColours(const ColorMapObject* map) {
  std::vector<Rgb> colours;
  if (map != nullptr && map->Colors != nullptr) {
    for (int i = 0; i < map->ColorCount; ++i) {
      colours.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    }
  }
  return colours;
}

GifDecoderPtr OpenGifDecoder(GifMemoryReader& reader) {
  int error = 0;
  GifDecoderPtr gif(DGifOpen(&reader, ReadFromMemory, &error));
  if (!gif) {
    ThrowGifDamaged(ReaderText(error));
  }
  return gif;
}

void CheckGifScreen(const GifFileType& gif) {
  if (gif.SWidth <= 0 || gif.SHeight <= 0 || gif.SWidth > GifImage::kMaxScreenSide ||
      gif.SHeight > GifImage::kMaxScreenSide ||
      static_cast<std::size_t>(gif.SWidth) * static_cast<std::size_t>(gif.SHeight) > GifImage::kMaxScreenPixels) {
    ThrowGifDamaged("its logical screen of " + std::to_string(gif.SWidth) + " x " + std::to_string(gif.SHeight) +
                    " pixels is empty or too large");
  }
}

GifRecordType ReadGifRecordType(GifFileType* gif) {
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
    ThrowGifDamaged(ReaderText(gif->Error));
  }
  if (record != TERMINATE_RECORD_TYPE && record != EXTENSION_RECORD_TYPE && record != IMAGE_DESC_RECORD_TYPE) {
    ThrowGifDamaged("it holds an unknown record");
  }
  return record;
}

GifExtension ReadGifExtension(GifFileType* gif, GifReadCounts& counts) {
  GifExtension extension;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &extension.function, &block) == GIF_ERROR) {
    ThrowGifDamaged(ReaderText(gif->Error));
  }
  CountExtensionBlock(counts);
  while (block != nullptr) {
    CountExtensionBlock(counts);
    extension.blocks.emplace_back(block + 1, block + 1 + block[0]);
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
      ThrowGifDamaged(ReaderText(gif->Error));
    }
  }
  return extension;
}

GifFrame ReadGifFrame(GifFileType* gif, const GifImage& holder, std::vector<GifExtension> extensions,
                      GifReadCounts& counts) {
  const std::string name = "frame " + std::to_string(holder.Frames().size() + 1);
  GifFrame frame =
      ReadFrameDescriptor(gif, holder.Frames().size(), holder.GlobalColours().size(), counts, name);
  frame.extensions = std::move(extensions);
  ReadPixels(gif, frame, name);
  const std::size_t pixels = frame.pixels.size();
  CheckIndices(frame, !frame.localColours.empty() ? frame.localColours.size() : holder.GlobalColours().size(), name);
  ClipToScreen(frame, holder.ScreenWidth(), holder.ScreenHeight(), name);
  counts.totalPixels += pixels;  // as decoded: the limit bounds what reading allocates
  return frame;
}

}  // namespace imaging
