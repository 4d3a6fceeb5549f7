#include "imaging/PngChunks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/Error.h"
#include "imaging/PngLayout.h"

namespace imaging {

namespace {

constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;

std::uint32_t ReadBigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void AppendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsCritical(const std::array<char, 4>& type) { return (type[0] & 0x20) == 0; }
bool IsSafeToCopy(const std::array<char, 4>& type) { return (type[3] & 0x20) != 0; }

// Ancillary chunks whose safe-to-copy bit is off but whose meaning we know: they describe the pixels,
// which are written back unchanged, so they stay true of the rewritten file.
constexpr const char* kKnownUnsafeAncillary[] = {
    "bKGD", "cICP", "cLLI", "gAMA", "hIST", "iCCP", "mDCV", "pCAL",
    "sBIT", "sCAL", "sPLT", "sRGB", "sTER", "tIME", "tRNS",
};

bool ValidDepthForColourType(int colourType, int bitDepth) {
  switch (colourType) {
    case 0:
      return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
    case 3:
      return bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8;
    case 2:
    case 4:
    case 6:
      return bitDepth == 8 || bitDepth == 16;
    default:
      return false;
  }
}

// Where the known ancillary chunks may stand, and whether one may repeat. libpng skips one that breaks its
// rule (as "out of place" or "duplicate"), or a tRNS chunk that does not fit the image ("invalid"), and so
// does the holder: it would otherwise be drawn though libpng ignored it, and written back into a file that
// breaks the same rule.
enum class Place { kAnywhere, kBeforePlteAndIdat, kAfterPlteBeforeIdat, kBeforeIdat };
struct ChunkRule {
  const char* type;
  Place place;
  bool once;
};
constexpr ChunkRule kChunkRules[] = {
    {"gAMA", Place::kBeforePlteAndIdat, true},   {"sBIT", Place::kBeforePlteAndIdat, true},
    {"sRGB", Place::kBeforePlteAndIdat, true},   {"iCCP", Place::kBeforePlteAndIdat, true},
    {"cICP", Place::kBeforePlteAndIdat, true},   {"mDCV", Place::kBeforePlteAndIdat, true},
    {"cLLI", Place::kBeforePlteAndIdat, true},   {"tRNS", Place::kAfterPlteBeforeIdat, true},
    {"bKGD", Place::kAfterPlteBeforeIdat, true}, {"hIST", Place::kAfterPlteBeforeIdat, true},
    {"pHYs", Place::kBeforeIdat, true},          {"oFFs", Place::kBeforeIdat, true},
    {"pCAL", Place::kBeforeIdat, true},          {"sCAL", Place::kBeforeIdat, true},
    {"sTER", Place::kBeforeIdat, true},          {"sPLT", Place::kBeforeIdat, false},
    {"tIME", Place::kAnywhere, true},            {"eXIf", Place::kAnywhere, true},
};

const ChunkRule* RuleOf(const std::array<char, 4>& type) {
  const auto rule = std::find_if(std::begin(kChunkRules), std::end(kChunkRules),
                                 [&](const ChunkRule& r) { return IsChunkType(type, r.type); });
  return rule != std::end(kChunkRules) ? rule : nullptr;
}

// Tracks what has been kept so far and tells which chunks break their rule.
class ChunkOrder {
 public:
  bool Skips(const std::array<char, 4>& type, std::size_t length, int colourType) const {
    if (IsChunkType(type, "tRNS") && !TransparencyFits(length, colourType)) {
      return true;
    }
    if (IsChunkType(type, "PLTE")) {
      return seenIdat_;  // a suggested palette after the image data; for a palette image libpng fails
    }
    const ChunkRule* rule = RuleOf(type);
    if (rule == nullptr) {
      return false;
    }
    if (rule->once && std::find(seen_.begin(), seen_.end(), type) != seen_.end()) {
      return true;
    }
    switch (rule->place) {
      case Place::kAnywhere:
        return false;
      case Place::kBeforePlteAndIdat:
        return seenPlte_ || seenIdat_;
      case Place::kAfterPlteBeforeIdat:
        // hIST counts the palette's entries, so it needs one in every image; the others only in a palette image.
        return seenIdat_ || (!seenPlte_ && (colourType == 3 || IsChunkType(type, "hIST")));
      case Place::kBeforeIdat:
        return seenIdat_;
    }
    return false;
  }

  void Kept(const std::array<char, 4>& type, std::size_t length, const PngHeader& header) {
    if (IsChunkType(type, "PLTE")) {
      // libpng counts no more entries than a palette image's indices can reach.
      paletteEntries_ = std::min<std::size_t>(length / 3, header.colourType == 3 ? 1u << header.bitDepth : 256);
    }
    seenPlte_ = seenPlte_ || IsChunkType(type, "PLTE");
    seenIdat_ = seenIdat_ || IsChunkType(type, "IDAT");
    const ChunkRule* rule = RuleOf(type);
    if (rule != nullptr && rule->once) {
      seen_.push_back(type);  // each at most once, as a repeat is not kept
    }
  }

 private:
  // One grey sample, one RGB triple, or an alpha for some of the palette's entries.
  bool TransparencyFits(std::size_t length, int colourType) const {
    switch (colourType) {
      case 0:
        return length == 2;
      case 2:
        return length == 6;
      case 3:
        return length > 0 && length <= paletteEntries_;
      default:
        return false;  // the image has an alpha channel
    }
  }

  std::size_t paletteEntries_ = 0;
  bool seenPlte_ = false;
  bool seenIdat_ = false;
  std::vector<std::array<char, 4>> seen_;
};

// One chunk as the file holds it, its data still in place.
struct ChunkInFile {
  std::array<char, 4> type{};
  std::span<const std::uint8_t> data;
  bool crcOk = false;
  std::size_t end = 0;  // the offset just past its CRC
};

// Reads the chunk at file[pos], which lies before IEND. Throws unless the file holds a whole chunk there
// with a type of four letters and a valid length, and unless its CRC is right when it is critical.
ChunkInFile ReadChunk(std::span<const std::uint8_t> file, std::size_t pos) {
  if (file.size() - pos < 8) {
    ThrowPngDamaged("the file ends before its IEND chunk");
  }
  ChunkInFile chunk;
  const std::uint32_t length = ReadBigEndian32(file.data() + pos);
  std::memcpy(chunk.type.data(), file.data() + pos + 4, 4);
  const std::string name(chunk.type.data(), 4);
  if (!std::all_of(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                   file.begin() + static_cast<std::ptrdiff_t>(pos + 8), IsLetter)) {
    ThrowPngDamaged("it holds a chunk with an invalid type");
  }
  if (length > kMaxChunkLength) {
    ThrowPngDamaged("chunk " + name + " has an invalid length");
  }
  if (file.size() - pos - 8 < std::size_t{length} + 4) {
    ThrowPngDamaged("the file ends inside chunk " + name);
  }
  chunk.data = file.subspan(pos + 8, length);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, file.data() + pos + 4, 4);
  crc = crc32_z(crc, chunk.data.data(), length);
  chunk.crcOk = crc == ReadBigEndian32(chunk.data.data() + length);
  if (!chunk.crcOk && IsCritical(chunk.type)) {
    ThrowPngDamaged("CRC error in chunk " + name);
  }
  chunk.end = pos + std::size_t{length} + 12;
  return chunk;
}

}  // namespace

void ThrowPngDamaged(const std::string& why) { throw base::Error("The PNG image is damaged: " + why + "."); }

bool IsChunkType(const std::array<char, 4>& type, const char* name) { return std::memcmp(type.data(), name, 4) == 0; }

PngHeader ParsePngHeader(std::span<const std::uint8_t> data) {
  if (data.size() != 13) {
    ThrowPngDamaged("the image header (IHDR) has the wrong length");
  }
  const std::uint32_t width = ReadBigEndian32(data.data());
  const std::uint32_t height = ReadBigEndian32(data.data() + 4);
  PngHeader h;
  h.bitDepth = data[8];
  h.colourType = data[9];
  if (width == 0 || height == 0 || width > kMaxChunkLength || height > kMaxChunkLength) {
    ThrowPngDamaged("the image header (IHDR) gives an invalid size");
  }
  if (!ValidDepthForColourType(h.colourType, h.bitDepth)) {
    ThrowPngDamaged("the image header (IHDR) gives colour type " + std::to_string(h.colourType) +
                    " with bit depth " + std::to_string(h.bitDepth));
  }
  if (data[10] != 0 || data[11] != 0 || data[12] > 1) {
    ThrowPngDamaged("the image header (IHDR) names an unknown compression, filter or interlace method");
  }
  if (width > static_cast<std::uint32_t>(PngImage::kMaxWidth) ||
      height > static_cast<std::uint32_t>(PngImage::kMaxHeight)) {
    throw base::Error("The PNG image is too large: " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels (at most " + std::to_string(PngImage::kMaxWidth) + " x " +
                      std::to_string(PngImage::kMaxHeight) + ").");
  }
  h.width = static_cast<int>(width);
  h.height = static_cast<int>(height);
  h.interlaced = data[12] == 1;
  if (std::size_t{width} * height > PngImage::kMaxPixels) {
    throw base::Error("The PNG image is too large: " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels (at most " + std::to_string(PngImage::kMaxPixels) + " pixels).");
  }
  if (PngRowBytes(h, width) * height > PngImage::kMaxImageBytes) {
    throw base::Error("The PNG image is too large: " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels at " + std::to_string(PngBitsPerPixel(h)) + " bits each.");
  }
  return h;
}

std::vector<std::size_t> WalkPngChunks(std::span<const std::uint8_t> file, std::vector<PngChunk>& kept,
                                       PngHeader& header) {
  std::vector<std::size_t> ends;
  ChunkOrder order;
  for (std::size_t pos = sizeof kPngSignature;;) {
    const ChunkInFile chunk = ReadChunk(file, pos);
    if (pos == sizeof kPngSignature) {
      if (!IsChunkType(chunk.type, "IHDR")) {
        ThrowPngDamaged("it does not start with an image header (IHDR)");
      }
      header = ParsePngHeader(chunk.data);
    }
    pos = chunk.end;
    if (!chunk.crcOk || IsChunkType(chunk.type, "cHRM") ||
        order.Skips(chunk.type, chunk.data.size(), header.colourType)) {
      continue;
    }
    if (kept.size() >= PngImage::kMaxChunks) {
      ThrowPngDamaged("it holds more than " + std::to_string(PngImage::kMaxChunks) + " chunks");
    }
    kept.push_back(PngChunk{chunk.type, std::vector<std::uint8_t>(chunk.data.begin(), chunk.data.end())});
    ends.push_back(pos);
    order.Kept(chunk.type, chunk.data.size(), header);
    if (IsChunkType(chunk.type, "IEND")) {
      return ends;
    }
  }
}

void AppendPngChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t length) {
  AppendBigEndian32(out, static_cast<std::uint32_t>(length));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + length);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, out.data() + typeAt, length + 4);
  AppendBigEndian32(out, static_cast<std::uint32_t>(crc));
}

bool StaysTrueWhenRecompressed(const std::array<char, 4>& type) {
  return IsCritical(type) || IsSafeToCopy(type) ||
         std::any_of(std::begin(kKnownUnsafeAncillary), std::end(kKnownUnsafeAncillary),
                     [&](const char* name) { return IsChunkType(type, name); });
}

}  // namespace imaging
