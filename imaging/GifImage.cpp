#include "imaging/GifImage.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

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

// ---- Reading.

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

struct DecoderCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using DecoderPtr = std::unique_ptr<GifFileType, DecoderCloser>;

// What one read counts against the limits, over the whole file.
struct ReadCounts {
  std::size_t totalPixels = 0;
  std::size_t extensionBlocks = 0;
};

std::vector<Rgb> CopyMap(const ColorMapObject* map) {
  std::vector<Rgb> colours;
  if (map != nullptr && map->Colors != nullptr) {
    for (int i = 0; i < map->ColorCount; ++i) {
      colours.push_back({map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
    }
  }
  return colours;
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

// Opens giflib's decoder on reader, which reads the signature and the logical screen with its global
// colour table. Throws giflib's text when it cannot.
DecoderPtr OpenDecoder(MemoryReader& reader) {
  int error = 0;
  DecoderPtr gif(DGifOpen(&reader, ReadFromMemory, &error));
  if (!gif) {
    ThrowDamaged(ReaderText(error));
  }
  return gif;
}

// Throws unless the logical screen has pixels and stays within the holder's limits.
void CheckScreen(const GifFileType& gif) {
  if (gif.SWidth <= 0 || gif.SHeight <= 0 || gif.SWidth > GifImage::kMaxScreenSide ||
      gif.SHeight > GifImage::kMaxScreenSide ||
      static_cast<std::size_t>(gif.SWidth) * static_cast<std::size_t>(gif.SHeight) > GifImage::kMaxScreenPixels) {
    ThrowDamaged("its logical screen of " + std::to_string(gif.SWidth) + " x " + std::to_string(gif.SHeight) +
                 " pixels is empty or too large");
  }
}

// Reads the type of the next record. Throws giflib's text when it cannot.
GifRecordType ReadRecordType(GifFileType* gif) {
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  if (DGifGetRecordType(gif, &record) == GIF_ERROR) {
    ThrowDamaged(ReaderText(gif->Error));
  }
  return record;
}

// Counts one extension or extension block; throws once the file holds more than the limit.
void CountExtensionBlock(ReadCounts& counts) {
  if (++counts.extensionBlocks > GifImage::kMaxExtensionBlocks) {
    ThrowDamaged("it holds more than " + std::to_string(GifImage::kMaxExtensionBlocks) +
                 " extensions and extension blocks");
  }
}

// Reads the extension whose record was just met, with all its data sub-blocks. Throws giflib's text, or
// the limit's, when it cannot.
GifExtension ReadExtension(GifFileType* gif, ReadCounts& counts) {
  GifExtension extension;
  GifByteType* block = nullptr;
  if (DGifGetExtension(gif, &extension.function, &block) == GIF_ERROR) {
    ThrowDamaged(ReaderText(gif->Error));
  }
  CountExtensionBlock(counts);
  while (block != nullptr) {
    CountExtensionBlock(counts);
    extension.blocks.emplace_back(block + 1, block + 1 + block[0]);
    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
      ThrowDamaged(ReaderText(gif->Error));
    }
  }
  return extension;
}

// Reads the image descriptor whose record was just met, and returns the frame it describes, without its
// pixels. Throws unless the frame has pixels, fits the frame and pixel limits (counts is the file so far,
// framesBefore how many frames came before) and has a colour table, its own or the global one of
// globalColours entries.
GifFrame ReadFrameDescriptor(GifFileType* gif, std::size_t framesBefore, std::size_t globalColours,
                             const ReadCounts& counts, const std::string& name) {
  if (DGifGetImageDesc(gif) == GIF_ERROR) {
    ThrowDamaged(ReaderText(gif->Error));
  }
  const GifImageDesc& desc = gif->Image;
  if (framesBefore >= GifImage::kMaxFrames) {
    ThrowDamaged("it holds more than " + std::to_string(GifImage::kMaxFrames) + " frames");
  }
  if (desc.Width <= 0 || desc.Height <= 0) {
    ThrowDamaged(name + " has no pixels");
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
  frame.localColours = CopyMap(desc.ColorMap);
  if (frame.localColours.empty() && globalColours == 0) {
    ThrowDamaged(name + " has no colour table");
  }
  return frame;
}

// Reads the frame's pixels into frame.pixels, rows top-down whatever order the file gives them in. Throws
// giflib's text, after the frame's name, when the data are cut or broken.
void ReadPixels(GifFileType* gif, GifFrame& frame, const std::string& name) {
  const auto width = static_cast<std::size_t>(frame.width);
  frame.pixels.resize(width * static_cast<std::size_t>(frame.height));
  for (int y : RowOrder(frame.height, frame.interlaced)) {
    if (DGifGetLine(gif, frame.pixels.data() + static_cast<std::size_t>(y) * width, frame.width) == GIF_ERROR) {
      ThrowDamaged(name + ": " + ReaderText(gif->Error));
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
    ThrowDamaged(name + " uses colour " + std::to_string(*beyond) + " of a table of " + std::to_string(tableSize));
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
    ThrowDamaged(name + " lies outside the logical screen");
  }
  if (left == frame.left && top == frame.top && right - left == frame.width && bottom - top == frame.height) {
    return;
  }
  const auto width = static_cast<std::size_t>(frame.width);
  std::vector<std::uint8_t> clipped;
  clipped.reserve(static_cast<std::size_t>(right - left) * static_cast<std::size_t>(bottom - top));
  for (int y = top; y < bottom; ++y) {
    const auto from = frame.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y - frame.top) * width +
                                                                         static_cast<std::size_t>(left - frame.left));
    clipped.insert(clipped.end(), from, from + (right - left));
  }
  frame.pixels = std::move(clipped);
  frame.left = left;
  frame.top = top;
  frame.width = right - left;
  frame.height = bottom - top;
}

// Reads the frame whose image record was just met, after the extensions read since the one before: its
// descriptor, its pixels, the check of its indices and its clipping to the screen of holder, which holds the
// frames before it. Throws with the frame's number in the text when any step fails.
GifFrame ReadFrame(GifFileType* gif, const GifImage& holder, std::vector<GifExtension> extensions,
                   ReadCounts& counts) {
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

// ---- Writing.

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
  throw base::Error("Cannot save the GIF image: " + GifErrorText(error));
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
  for (int y : RowOrder(frame.height, frame.interlaced)) {
    const auto from = frame.pixels.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * width);
    line.assign(from, from + static_cast<std::ptrdiff_t>(width));
    Check(gif, EGifPutLine(gif, line.data(), frame.width));
  }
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
  const DecoderPtr gif = OpenDecoder(reader);
  CheckScreen(*gif);
  screenWidth_ = gif->SWidth;
  screenHeight_ = gif->SHeight;
  colourResolution_ = gif->SColorResolution;
  backgroundIndex_ = gif->SBackGroundColor;
  aspectByte_ = gif->AspectByte;
  globalColours_ = CopyMap(gif->SColorMap);

  std::vector<GifExtension> pending;  // the extensions read since the last frame
  ReadCounts counts;
  for (GifRecordType record = ReadRecordType(gif.get()); record != TERMINATE_RECORD_TYPE;
       record = ReadRecordType(gif.get())) {
    if (record == EXTENSION_RECORD_TYPE) {
      pending.push_back(ReadExtension(gif.get(), counts));
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      frames_.push_back(ReadFrame(gif.get(), *this, std::exchange(pending, {}), counts));
    } else {
      ThrowDamaged("it holds an unknown record");
    }
  }
  trailing_ = std::move(pending);
  Stream.Seek(Stream.Position() + reader.pos);
}

void GifImage::SaveToStream(base::MemoryStream& Stream) const {
  if (frames_.empty()) {
    throw base::Error("Cannot save empty GIF");
  }
  MemoryWriter out;
  int error = 0;
  EncoderPtr gif(EGifOpen(&out, WriteToMemory, &error));
  if (!gif) {
    ThrowCannotSave(out, error);
  }
  EGifSetGifVersion(gif.get(), NeedsGif89(*this));
  gif->AspectByte = static_cast<GifByteType>(aspectByte_);
  const MapPtr globalMap = MakeMap(globalColours_, HighestGlobalIndex(*this));
  Check(gif.get(),
        EGifPutScreenDesc(gif.get(), screenWidth_, screenHeight_, colourResolution_, backgroundIndex_, globalMap.get()));
  std::vector<GifPixelType> line;
  for (const GifFrame& frame : frames_) {
    PutFrame(gif.get(), frame, line);
  }
  PutExtensions(gif.get(), trailing_);
  // giflib does not check its write of the trailer byte; the writer tells whether it went in.
  if (EGifCloseFile(gif.release(), &error) == GIF_ERROR || out.outOfMemory) {
    ThrowCannotSave(out, error);
  }
  Stream.WriteBuffer(out.bytes.data(), out.bytes.size());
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
