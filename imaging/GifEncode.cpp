#include "imaging/GifEncode.h"

#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "base/Error.h"
#include "base/GifErrorText.h"
#include "imaging/GifRowOrder.h"

namespace imaging {

namespace {

// Where giflib's writer puts the file: memory, which grows as it writes.
struct MemoryWriter {
  std::vector<std::uint8_t> bytes;
  bool outOfMemory = false;  // a write was refused for want of memory
};

// Called from giflib's C code: no exception may leave it. A refused write makes giflib fail.
int WriteToMemory(GifFileType* gif, const GifByteType* data, int count) {
  auto* out = static_cast<MemoryWriter*>(gif->UserData);
  try {
    out->bytes.insert(out->bytes.end(), data, data + count);
  } catch (const std::bad_alloc&) {
    out->outOfMemory = true;
    return 0;
  }
  return count;
}

struct EncoderCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};
using EncoderPtr = std::unique_ptr<GifFileType, EncoderCloser>;

struct MapFreer {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapFreer>;

[[noreturn]] void ThrowOutOfMemory() { throw base::Error("Cannot save the GIF image: out of memory."); }

// The failure of a giflib call while writing into out. giflib reports a refused write as a full disk
// ("Write failed (disk full?)"), which would send the user to look at a disk that was never touched; the
// writer knows that memory ran out.
[[noreturn]] void ThrowCannotSave(const MemoryWriter& out, int error) {
  if (out.outOfMemory) {
    ThrowOutOfMemory();
  }
  throw base::Error("Cannot save the GIF image: " + base::GifErrorText(error));
}

void Check(GifFileType* gif, int result) {
  if (result == GIF_ERROR) {
    ThrowCannotSave(*static_cast<const MemoryWriter*>(gif->UserData), gif->Error);
  }
}

// giflib wants a table of 2, 4, ..., 256 entries; ours came from a file and has such a size, but pad in
// any case. The table also sets the LZW code size, which giflib cuts every pixel to: it is padded to hold
// highestIndex as well, the transparent index that may lie beyond the colours.
MapPtr MakeMap(const std::vector<Rgb>& colours, int highestIndex) {
  if (colours.empty()) {
    return nullptr;
  }
  int count = 2;
  while ((count < static_cast<int>(colours.size()) || count <= highestIndex) && count < 256) {
    count *= 2;
  }
  std::vector<GifColorType> table(static_cast<std::size_t>(count), GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < colours.size() && i < table.size(); ++i) {
    table[i] = {colours[i].r, colours[i].g, colours[i].b};
  }
  MapPtr map(GifMakeMapObject(count, table.data()));
  if (!map) {
    ThrowOutOfMemory();
  }
  return map;
}

int HighestIndex(const GifFrame& frame) {
  return frame.pixels.empty() ? 0 : *std::max_element(frame.pixels.begin(), frame.pixels.end());
}

// The highest index any frame without a table of its own looks up in the global one.
int HighestGlobalIndex(const GifImage& image) {
  int highest = 0;
  for (const GifFrame& frame : image.Frames()) {
    if (frame.localColours.empty()) {
      highest = std::max(highest, HighestIndex(frame));
    }
  }
  return highest;
}

// Every extension there is (graphic control, comment, plain text, application) came with version 89a, and
// so did the pixel aspect ratio: in an 87a screen descriptor that byte is reserved.
bool NeedsGif89(const GifImage& image) {
  return image.AspectByte() != 0 || !image.TrailingExtensions().empty() ||
         std::any_of(image.Frames().begin(), image.Frames().end(),
                     [](const GifFrame& frame) { return !frame.extensions.empty(); });
}

void PutExtensions(GifFileType* gif, const std::vector<GifExtension>& extensions) {
  for (const GifExtension& extension : extensions) {
    Check(gif, EGifPutExtensionLeader(gif, extension.function));
    for (const auto& block : extension.blocks) {
      Check(gif, EGifPutExtensionBlock(gif, static_cast<int>(block.size()), block.data()));
    }
    Check(gif, EGifPutExtensionTrailer(gif));
  }
}

// Writes one frame: its extensions, its descriptor with its table, and its pixels in the order its
// interlacing gives, through line (a buffer giflib may write into).
void PutFrame(GifFileType* gif, const GifFrame& frame, std::vector<GifPixelType>& line) {
  PutExtensions(gif, frame.extensions);
  const MapPtr localMap = MakeMap(frame.localColours, HighestIndex(frame));
  if (!localMap && gif->Image.ColorMap != nullptr) {
    // giflib 5.2 drops the previous frame's copy of its local table without freeing it when the next frame
    // has none; free it here.
    GifFreeMapObject(gif->Image.ColorMap);
    gif->Image.ColorMap = nullptr;
  }
  Check(gif, EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced,
                              localMap.get()));
  const auto width = static_cast<std::size_t>(frame.width);
  for (int y : GifRowOrder(frame.height, frame.interlaced)) {
    const auto from = frame.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * width);
    line.assign(from, from + static_cast<std::ptrdiff_t>(width));
    Check(gif, EGifPutLine(gif, line.data(), frame.width));
  }
}

}  // namespace

std::vector<std::uint8_t> EncodeGif(const GifImage& image) {
  MemoryWriter out;
  int error = 0;
  EncoderPtr gif(EGifOpen(&out, WriteToMemory, &error));
  if (!gif) {
    ThrowCannotSave(out, error);
  }
  EGifSetGifVersion(gif.get(), NeedsGif89(image));
  gif->AspectByte = static_cast<GifByteType>(image.AspectByte());
  const MapPtr globalMap = MakeMap(image.GlobalColours(), HighestGlobalIndex(image));
  Check(gif.get(), EGifPutScreenDesc(gif.get(), image.ScreenWidth(), image.ScreenHeight(), image.ColourResolution(),
                                     image.BackgroundIndex(), globalMap.get()));
  std::vector<GifPixelType> line;
  for (const GifFrame& frame : image.Frames()) {
    PutFrame(gif.get(), frame, line);
  }
  PutExtensions(gif.get(), image.TrailingExtensions());
  // giflib does not check its write of the trailer byte; the writer tells whether it went in.
  if (EGifCloseFile(gif.release(), &error) == GIF_ERROR || out.outOfMemory) {
    ThrowCannotSave(out, error);
  }
  return std::move(out.bytes);
}

}  // namespace imaging
