#include "imaging/GifImage.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/Error.h"
#include "imaging/CodecErrorText.h"
#include "imaging/InvalidSignatureMessage.h"

namespace imaging {

namespace {

[[noreturn]] void ThrowDamaged(const std::string& why) { throw base::Error("The GIF image is damaged: " + why + "."); }

std::string ReaderText(int error) {
  if (error == D_GIF_ERR_READ_FAILED) {
    return "the file ends early";
  }
  return GifErrorText(error);
}

[[noreturn]] void ThrowCannotSave(int error) {
  throw base::Error("Cannot save the GIF image: " + GifErrorText(error));
}

struct MemoryReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
  auto* reader = static_cast<MemoryReader*>(gif->UserData);
  const std::size_t n = std::min(static_cast<std::size_t>(count < 0 ? 0 : count), reader->size - reader->pos);
  std::memcpy(out, reader->data + reader->pos, n);
  reader->pos += n;
  return static_cast<int>(n);
}

// Called from giflib's C code: no exception may leave it.
int WriteToVector(GifFileType* gif, const GifByteType* data, int count) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  try {
    out->insert(out->end(), data, data + count);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return count;
}

struct DecoderCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
struct EncoderCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    EGifCloseFile(gif, &error);
  }
};
struct MapFreer {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapFreer>;

std::vector<Rgb> CopyMap(const ColorMapObject* map) {
  std::vector<Rgb> colours;
  if (map != nullptr && map->Colors != nullptr) {
    for (int i = 0; i < map->ColorCount; ++i) {
      colours.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    }
  }
  return colours;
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
    throw base::Error("Cannot save the GIF image: out of memory.");
  }
  return map;
}

// Row order of an interlaced frame: four passes starting at rows 0, 4, 2, 1, stepping 8, 8, 4, 2.
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int y = 0; y < height; ++y) {
      order.push_back(y);
    }
    return order;
  }
  constexpr int kStart[4] = {0, 4, 2, 1};
  constexpr int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) {
      order.push_back(y);
    }
  }
  return order;
}

int HighestIndex(const GifFrame& frame) {
  return frame.pixels.empty() ? 0 : *std::max_element(frame.pixels.begin(), frame.pixels.end());
}

bool NeedsGif89(const std::vector<GifExtension>& extensions) {
  // Every extension there is (graphic control, comment, plain text, application) came with version 89a.
  return !extensions.empty();
}

}  // namespace

int GifFrame::TransparentIndex() const {
  int index = -1;
  for (const GifExtension& extension : extensions) {
    if (extension.function == GRAPHICS_EXT_FUNC_CODE && !extension.blocks.empty() &&
        extension.blocks.front().size() >= 4) {
      const auto& block = extension.blocks.front();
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
  Clear();
  const std::span<const std::uint8_t> all = Stream.Bytes();
  const std::span<const std::uint8_t> file =
      Stream.Position() < all.size() ? all.subspan(Stream.Position()) : std::span<const std::uint8_t>();
  if (file.size() < 6 || (std::memcmp(file.data(), "GIF87a", 6) != 0 && std::memcmp(file.data(), "GIF89a", 6) != 0)) {
    throw base::Error(InvalidSignatureMessage("GIF", file));
  }
  MemoryReader reader{file.data(), file.size(), 0};
  int error = 0;
  std::unique_ptr<GifFileType, DecoderCloser> gif(DGifOpen(&reader, ReadFromMemory, &error));
  if (!gif) {
    ThrowDamaged(ReaderText(error));
  }
  if (gif->SWidth <= 0 || gif->SHeight <= 0 || gif->SWidth > kMaxScreenSide || gif->SHeight > kMaxScreenSide ||
      static_cast<std::size_t>(gif->SWidth) * static_cast<std::size_t>(gif->SHeight) > kMaxScreenPixels) {
    ThrowDamaged("its logical screen of " + std::to_string(gif->SWidth) + " x " + std::to_string(gif->SHeight) +
                 " pixels is empty or too large");
  }
  screenWidth_ = gif->SWidth;
  screenHeight_ = gif->SHeight;
  colourResolution_ = gif->SColorResolution;
  backgroundIndex_ = gif->SBackGroundColor;
  aspectByte_ = gif->AspectByte;
  globalColours_ = CopyMap(gif->SColorMap);

  std::vector<GifExtension> pending;
  std::size_t totalPixels = 0;
  std::size_t extensionBlocks = 0;
  auto countExtensionBlock = [&] {
    if (++extensionBlocks > kMaxExtensionBlocks) {
      ThrowDamaged("it holds more than " + std::to_string(kMaxExtensionBlocks) + " extensions and extension blocks");
    }
  };
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
      ThrowDamaged(ReaderText(gif->Error));
    }
    if (record == TERMINATE_RECORD_TYPE) {
      break;
    }
    if (record == EXTENSION_RECORD_TYPE) {
      GifExtension extension;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &extension.function, &block) == GIF_ERROR) {
        ThrowDamaged(ReaderText(gif->Error));
      }
      countExtensionBlock();
      while (block != nullptr) {
        countExtensionBlock();
        extension.blocks.emplace_back(block + 1, block + 1 + block[0]);
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          ThrowDamaged(ReaderText(gif->Error));
        }
      }
      pending.push_back(std::move(extension));
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) {
      ThrowDamaged("it holds an unknown record");
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
      ThrowDamaged(ReaderText(gif->Error));
    }
    const std::string name = "frame " + std::to_string(frames_.size() + 1);
    const GifImageDesc& desc = gif->Image;
    if (frames_.size() >= kMaxFrames) {
      ThrowDamaged("it holds more than " + std::to_string(kMaxFrames) + " frames");
    }
    if (desc.Width <= 0 || desc.Height <= 0) {
      ThrowDamaged(name + " has no pixels");
    }
    const std::size_t pixels = static_cast<std::size_t>(desc.Width) * static_cast<std::size_t>(desc.Height);
    if (pixels > kMaxTotalPixels - totalPixels) {
      throw base::Error("The GIF image is too large: its frames hold more than " + std::to_string(kMaxTotalPixels) +
                        " pixels.");
    }
    GifFrame frame;
    frame.left = desc.Left;
    frame.top = desc.Top;
    frame.width = desc.Width;
    frame.height = desc.Height;
    frame.interlaced = desc.Interlace;
    frame.localColours = CopyMap(desc.ColorMap);
    const std::size_t tableSize = !frame.localColours.empty() ? frame.localColours.size() : globalColours_.size();
    if (tableSize == 0) {
      ThrowDamaged(name + " has no colour table");
    }
    frame.extensions = std::move(pending);
    pending.clear();
    const int transparent = frame.TransparentIndex();
    frame.pixels.resize(pixels);
    const auto width = static_cast<std::size_t>(frame.width);
    for (int y : RowOrder(frame.height, frame.interlaced)) {
      if (DGifGetLine(gif.get(), frame.pixels.data() + static_cast<std::size_t>(y) * width, frame.width) == GIF_ERROR) {
        ThrowDamaged(name + ": " + ReaderText(gif->Error));
      }
    }
    // The transparent index may lie beyond the table: such pixels are never looked up.
    const auto beyond = std::find_if(frame.pixels.begin(), frame.pixels.end(),
                                     [&](std::uint8_t index) { return index >= tableSize && index != transparent; });
    if (beyond != frame.pixels.end()) {
      ThrowDamaged(name + " uses colour " + std::to_string(*beyond) + " of a table of " + std::to_string(tableSize));
    }
    // Clip to the logical screen: nothing outside it is ever shown.
    const int left = std::max(frame.left, 0);
    const int top = std::max(frame.top, 0);
    const int right = std::min(frame.left + frame.width, screenWidth_);
    const int bottom = std::min(frame.top + frame.height, screenHeight_);
    if (left >= right || top >= bottom) {
      ThrowDamaged(name + " lies outside the logical screen");
    }
    if (left != frame.left || top != frame.top || right - left != frame.width || bottom - top != frame.height) {
      std::vector<std::uint8_t> clipped;
      clipped.reserve(static_cast<std::size_t>(right - left) * static_cast<std::size_t>(bottom - top));
      for (int y = top; y < bottom; ++y) {
        const auto from =
            frame.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y - frame.top) * width +
                                                               static_cast<std::size_t>(left - frame.left));
        clipped.insert(clipped.end(), from, from + (right - left));
      }
      frame.pixels = std::move(clipped);
      frame.left = left;
      frame.top = top;
      frame.width = right - left;
      frame.height = bottom - top;
    }
    totalPixels += pixels;
    frames_.push_back(std::move(frame));
  }
  trailing_ = std::move(pending);
  Stream.Seek(Stream.Position() + reader.pos);
}

void GifImage::SaveToStream(base::MemoryStream& Stream) const {
  if (frames_.empty()) {
    throw base::Error("Cannot save empty GIF");
  }
  // The pixel aspect ratio came with 89a too: in an 87a screen descriptor that byte is reserved.
  bool gif89 = aspectByte_ != 0 || NeedsGif89(trailing_);
  int highestGlobalIndex = 0;
  for (const GifFrame& frame : frames_) {
    gif89 = gif89 || NeedsGif89(frame.extensions);
    if (frame.localColours.empty()) {
      highestGlobalIndex = std::max(highestGlobalIndex, HighestIndex(frame));
    }
  }
  std::vector<std::uint8_t> out;
  int error = 0;
  std::unique_ptr<GifFileType, EncoderCloser> gif(EGifOpen(&out, WriteToVector, &error));
  if (!gif) {
    ThrowCannotSave(error);
  }
  auto check = [&](int result) {
    if (result == GIF_ERROR) {
      ThrowCannotSave(gif->Error);
    }
  };
  auto putExtensions = [&](const std::vector<GifExtension>& extensions) {
    for (const GifExtension& extension : extensions) {
      check(EGifPutExtensionLeader(gif.get(), extension.function));
      for (const auto& block : extension.blocks) {
        check(EGifPutExtensionBlock(gif.get(), static_cast<int>(block.size()), block.data()));
      }
      check(EGifPutExtensionTrailer(gif.get()));
    }
  };
  EGifSetGifVersion(gif.get(), gif89);
  gif->AspectByte = static_cast<GifByteType>(aspectByte_);
  const MapPtr globalMap = MakeMap(globalColours_, highestGlobalIndex);
  check(
      EGifPutScreenDesc(gif.get(), screenWidth_, screenHeight_, colourResolution_, backgroundIndex_, globalMap.get()));
  std::vector<GifPixelType> line;
  for (const GifFrame& frame : frames_) {
    putExtensions(frame.extensions);
    const MapPtr localMap = MakeMap(frame.localColours, HighestIndex(frame));
    if (!localMap && gif->Image.ColorMap != nullptr) {
      // giflib 5.2 drops the previous frame's copy of its local table without freeing it when the next frame
      // has none; free it here.
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    check(EGifPutImageDesc(gif.get(), frame.left, frame.top, frame.width, frame.height, frame.interlaced,
                           localMap.get()));
    const auto width = static_cast<std::size_t>(frame.width);
    for (int y : RowOrder(frame.height, frame.interlaced)) {
      const auto from = frame.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * width);
      line.assign(from, from + static_cast<std::ptrdiff_t>(width));
      check(EGifPutLine(gif.get(), line.data(), frame.width));
    }
  }
  putExtensions(trailing_);
  GifFileType* closing = gif.release();
  if (EGifCloseFile(closing, &error) == GIF_ERROR) {
    ThrowCannotSave(error);
  }
  Stream.WriteBuffer(out.data(), out.size());
}

void GifImage::Draw(Bitmap& bitmap, Rgb windowColour) const {
  if (frames_.empty()) {
    bitmap = Bitmap();
    return;
  }
  const GifFrame& frame = frames_.front();
  const std::vector<Rgb>& palette = !frame.localColours.empty() ? frame.localColours : globalColours_;
  const int transparent = frame.TransparentIndex();
  const bool wholeScreen =
      frame.left == 0 && frame.top == 0 && frame.width == screenWidth_ && frame.height == screenHeight_;
  const auto width = static_cast<std::size_t>(frame.width);
  if (wholeScreen && transparent < 0) {
    Bitmap out(frame.width, frame.height, 8);
    for (int y = 0; y < frame.height; ++y) {
      std::memcpy(out.Row(y), frame.pixels.data() + static_cast<std::size_t>(y) * width, width);
    }
    out.Palette() = palette;
    bitmap = std::move(out);
    return;
  }
  Bitmap out(screenWidth_, screenHeight_, 24);
  if (transparent >= 0) {
    const bool known = !globalColours_.empty() && backgroundIndex_ < static_cast<int>(globalColours_.size());
    const Rgb background = known ? globalColours_[static_cast<std::size_t>(backgroundIndex_)] : windowColour;
    for (int y = 0; y < out.Height(); ++y) {
      std::uint8_t* row = out.Row(y);
      for (int x = 0; x < out.Width(); ++x) {
        row[3 * x] = background.r;
        row[3 * x + 1] = background.g;
        row[3 * x + 2] = background.b;
      }
    }
  }
  for (int y = 0; y < frame.height; ++y) {
    const std::uint8_t* src = frame.pixels.data() + static_cast<std::size_t>(y) * width;
    std::uint8_t* dst = out.Row(frame.top + y) + static_cast<std::size_t>(frame.left) * 3;
    for (std::size_t x = 0; x < width; ++x, dst += 3) {
      if (src[x] == transparent) {
        continue;
      }
      const Rgb c = src[x] < palette.size() ? palette[src[x]] : Rgb{};
      dst[0] = c.r;
      dst[1] = c.g;
      dst[2] = c.b;
    }
  }
  out.Palette() = palette;
  bitmap = std::move(out);
}

}  // namespace imaging
