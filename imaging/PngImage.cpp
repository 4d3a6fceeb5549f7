#include "imaging/PngImage.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/Error.h"
#include "imaging/InvalidSignatureMessage.h"

namespace imaging {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;
constexpr int kCompressionLevel = 7;
// What libpng may allocate for one ancillary chunk (a zTXt or iCCP inflates into this) and how many
// ancillary chunks it keeps; the holder keeps the raw chunks itself.
constexpr png_alloc_size_t kLibpngChunkMallocMax = 8u << 20;
constexpr png_uint_32 kLibpngChunkCacheMax = 1000;

[[noreturn]] void ThrowDamaged(const std::string& why) { throw base::Error("The PNG image is damaged: " + why + "."); }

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
bool IsType(const std::array<char, 4>& type, const char* name) { return std::memcmp(type.data(), name, 4) == 0; }
bool IsSafeToCopy(const std::array<char, 4>& type) { return (type[3] & 0x20) != 0; }

// Ancillary chunks whose safe-to-copy bit is off but whose meaning we know: they describe the pixels,
// which are written back unchanged, so they stay true of the rewritten file.
constexpr const char* kKnownUnsafeAncillary[] = {
    "bKGD", "cICP", "cLLI", "gAMA", "hIST", "iCCP", "mDCV", "pCAL",
    "sBIT", "sCAL", "sPLT", "sRGB", "sTER", "tIME", "tRNS",
};

// An unknown chunk that is not safe to copy may depend on the image data as compressed (Apple's iDOT holds
// offsets into the IDAT chunks, for instance); once the data are compressed anew it may be false, and a
// PNG editor must then leave it out.
bool StaysTrueWhenRecompressed(const std::array<char, 4>& type) {
  return IsCritical(type) || IsSafeToCopy(type) ||
         std::any_of(std::begin(kKnownUnsafeAncillary), std::end(kKnownUnsafeAncillary),
                     [&](const char* name) { return IsType(type, name); });
}

int ChannelCount(int colourType) {
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

std::size_t BitsPerPixel(const PngHeader& h) {
  return static_cast<std::size_t>(ChannelCount(h.colourType)) * static_cast<std::size_t>(h.bitDepth);
}

std::size_t RowBytesFor(const PngHeader& h, std::size_t width) { return (width * BitsPerPixel(h) + 7) / 8; }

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

// Checks the IHDR data and the limits on what the image may make us allocate.
PngHeader ParseHeader(std::span<const std::uint8_t> data) {
  if (data.size() != 13) {
    ThrowDamaged("the image header (IHDR) has the wrong length");
  }
  const std::uint32_t width = ReadBigEndian32(data.data());
  const std::uint32_t height = ReadBigEndian32(data.data() + 4);
  PngHeader h;
  h.bitDepth = data[8];
  h.colourType = data[9];
  if (width == 0 || height == 0 || width > kMaxChunkLength || height > kMaxChunkLength) {
    ThrowDamaged("the image header (IHDR) gives an invalid size");
  }
  if (!ValidDepthForColourType(h.colourType, h.bitDepth)) {
    ThrowDamaged("the image header (IHDR) gives colour type " + std::to_string(h.colourType) + " with bit depth " +
                 std::to_string(h.bitDepth));
  }
  if (data[10] != 0 || data[11] != 0 || data[12] > 1) {
    ThrowDamaged("the image header (IHDR) names an unknown compression, filter or interlace method");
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
  if (RowBytesFor(h, width) * height > PngImage::kMaxImageBytes) {
    throw base::Error("The PNG image is too large: " + std::to_string(width) + " x " + std::to_string(height) +
                      " pixels at " + std::to_string(BitsPerPixel(h)) + " bits each.");
  }
  return h;
}

// Where the known ancillary chunks may stand, and whether one may repeat. libpng skips one that breaks its
// rule (as "out of place" or "duplicate"), or a tRNS chunk that does not fit the image ("invalid"), and so
// does the holder: it would otherwise be drawn though libpng
// ignored it, and written back into a file that breaks the same rule.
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
                                 [&](const ChunkRule& r) { return IsType(type, r.type); });
  return rule != std::end(kChunkRules) ? rule : nullptr;
}

// Tracks what has been kept so far and tells which chunks break their rule.
class ChunkOrder {
 public:
  bool Skips(const std::array<char, 4>& type, std::size_t length, int colourType) const {
    if (IsType(type, "tRNS") && !TransparencyFits(length, colourType)) {
      return true;
    }
    if (IsType(type, "PLTE")) {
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
        return seenIdat_ || (!seenPlte_ && (colourType == 3 || IsType(type, "hIST")));
      case Place::kBeforeIdat:
        return seenIdat_;
    }
    return false;
  }

  void Kept(const std::array<char, 4>& type, std::size_t length, const PngHeader& header) {
    if (IsType(type, "PLTE")) {
      // libpng counts no more entries than a palette image's indices can reach.
      paletteEntries_ = std::min<std::size_t>(length / 3, header.colourType == 3 ? 1u << header.bitDepth : 256);
    }
    seenPlte_ = seenPlte_ || IsType(type, "PLTE");
    seenIdat_ = seenIdat_ || IsType(type, "IDAT");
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

// Walks the chunks from the signature to IEND, checking lengths, types and CRCs, and appends each chunk to
// kept as soon as it is read, so that a fault leaves the chunks before it there. Chunks with a wrong CRC
// are faults when critical and are dropped when ancillary, as libpng does; cHRM and the known chunks that
// libpng skips are not kept. Returns, for every kept chunk, the offset just past its CRC.
std::vector<std::size_t> WalkChunks(std::span<const std::uint8_t> file, std::vector<PngChunk>& kept,
                                    PngHeader& header) {
  std::vector<std::size_t> ends;
  ChunkOrder order;
  bool first = true;
  std::size_t pos = sizeof kSignature;
  for (;;) {
    if (file.size() - pos < 8) {
      ThrowDamaged("the file ends before its IEND chunk");
    }
    const std::uint32_t length = ReadBigEndian32(file.data() + pos);
    std::array<char, 4> type{};
    std::memcpy(type.data(), file.data() + pos + 4, 4);
    const std::string name(type.data(), 4);
    if (!std::all_of(file.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                     file.begin() + static_cast<std::ptrdiff_t>(pos + 8), IsLetter)) {
      ThrowDamaged("it holds a chunk with an invalid type");
    }
    if (length > kMaxChunkLength) {
      ThrowDamaged("chunk " + name + " has an invalid length");
    }
    if (file.size() - pos - 8 < std::size_t{length} + 4) {
      ThrowDamaged("the file ends inside chunk " + name);
    }
    const std::uint8_t* data = file.data() + pos + 8;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, file.data() + pos + 4, 4);
    crc = crc32_z(crc, data, length);
    const bool crcOk = crc == ReadBigEndian32(data + length);
    if (!crcOk && IsCritical(type)) {
      ThrowDamaged("CRC error in chunk " + name);
    }
    pos += std::size_t{length} + 12;
    if (first) {
      if (!IsType(type, "IHDR")) {
        ThrowDamaged("it does not start with an image header (IHDR)");
      }
      header = ParseHeader({data, length});
      first = false;
    }
    if (!crcOk || IsType(type, "cHRM") || order.Skips(type, length, header.colourType)) {
      continue;
    }
    if (kept.size() >= PngImage::kMaxChunks) {
      ThrowDamaged("it holds more than " + std::to_string(PngImage::kMaxChunks) + " chunks");
    }
    PngChunk chunk;
    chunk.type = type;
    chunk.data.assign(data, data + length);
    kept.push_back(std::move(chunk));
    ends.push_back(pos);
    order.Kept(type, length, header);
    if (IsType(type, "IEND")) {
      return ends;
    }
  }
}

// ---- Decoding the image data with libpng. libpng reports errors by longjmp, so the functions that set
// its jump buffer (ReadInfo, ReadImage) hold plain pointers and nothing with a destructor.

struct LibpngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  char message[256] = {};
};

void OnLibpngError(png_structp png, png_const_charp message) {
  auto* reader = static_cast<LibpngReader*>(png_get_error_ptr(png));
  std::snprintf(reader->message, sizeof reader->message, "%s", message);
  png_longjmp(png, 1);
}

void OnLibpngWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* reader = static_cast<LibpngReader*>(png_get_io_ptr(png));
  if (reader->size - reader->pos < count) {
    png_error(png, "the file ends early");
  }
  std::memcpy(out, reader->data + reader->pos, count);
  reader->pos += count;
}

struct LibpngReaderDeleter {
  void operator()(LibpngReader* reader) const {
    png_destroy_read_struct(&reader->png, &reader->info, nullptr);
    delete reader;
  }
};
using LibpngReaderPtr = std::unique_ptr<LibpngReader, LibpngReaderDeleter>;

// Reads up to the image data; false (with reader->message) on failure. *rowBytes gets the size of one
// de-interlaced row.
bool ReadInfo(LibpngReader* reader, png_size_t* rowBytes) {
  if (setjmp(png_jmpbuf(reader->png))) {
    return false;
  }
  png_set_user_limits(reader->png, static_cast<png_uint_32>(PngImage::kMaxWidth),
                      static_cast<png_uint_32>(PngImage::kMaxHeight));
  png_set_chunk_cache_max(reader->png, kLibpngChunkCacheMax);
  png_set_chunk_malloc_max(reader->png, kLibpngChunkMallocMax);
  png_set_benign_errors(reader->png, 1);
  png_set_read_fn(reader->png, reader, ReadFromMemory);
  png_read_info(reader->png, reader->info);
  png_set_interlace_handling(reader->png);
  png_read_update_info(reader->png, reader->info);
  *rowBytes = png_get_rowbytes(reader->png, reader->info);
  return true;
}

bool ReadImage(LibpngReader* reader, png_bytepp rows) {
  if (setjmp(png_jmpbuf(reader->png))) {
    return false;
  }
  png_read_image(reader->png, rows);
  png_read_end(reader->png, nullptr);
  return true;
}

// ---- Writing.

void AppendChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t length) {
  AppendBigEndian32(out, static_cast<std::uint32_t>(length));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + length);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32_z(crc, out.data() + typeAt, length + 4);
  AppendBigEndian32(out, static_cast<std::uint32_t>(crc));
}

// The seven Adam7 passes: first column and row, column and row step.
struct Adam7Pass {
  int x0, y0, dx, dy;
};
constexpr Adam7Pass kAdam7[7] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};

// Copies pixel x of a packed row at bitsPerPixel to pixel i of out.
void CopyPixel(const std::uint8_t* row, std::size_t x, std::uint8_t* out, std::size_t i, std::size_t bitsPerPixel) {
  if (bitsPerPixel >= 8) {
    const std::size_t bytes = bitsPerPixel / 8;
    std::memcpy(out + i * bytes, row + x * bytes, bytes);
    return;
  }
  const std::size_t fromBit = x * bitsPerPixel;
  const std::size_t toBit = i * bitsPerPixel;
  const unsigned mask = (1u << bitsPerPixel) - 1;
  const unsigned value = (row[fromBit / 8] >> (8 - bitsPerPixel - fromBit % 8)) & mask;
  out[toBit / 8] = static_cast<std::uint8_t>(out[toBit / 8] | (value << (8 - bitsPerPixel - toBit % 8)));
}

class IdatCompressor {
 public:
  IdatCompressor() {
    if (deflateInit(&z_, kCompressionLevel) != Z_OK) {
      throw base::Error("Cannot save the PNG image: out of memory for zlib.");
    }
  }
  ~IdatCompressor() { deflateEnd(&z_); }
  IdatCompressor(const IdatCompressor&) = delete;
  IdatCompressor& operator=(const IdatCompressor&) = delete;

  // Filters one row with Sub (each byte minus the byte one pixel to its left) and compresses it.
  void AddRow(const std::uint8_t* row, std::size_t rowBytes, std::size_t pixelBytes) {
    filtered_.resize(rowBytes + 1);
    filtered_[0] = 1;  // filter type Sub
    for (std::size_t i = 0; i < rowBytes; ++i) {
      filtered_[i + 1] = static_cast<std::uint8_t>(row[i] - (i >= pixelBytes ? row[i - pixelBytes] : 0));
    }
    Deflate(filtered_.data(), filtered_.size(), Z_NO_FLUSH);
  }

  std::vector<std::uint8_t> Finish() {
    Deflate(nullptr, 0, Z_FINISH);
    return std::move(compressed_);
  }

 private:
  void Deflate(const std::uint8_t* data, std::size_t size, int flush) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(size);
    std::uint8_t buffer[16384];
    int result;
    do {
      z_.next_out = buffer;
      z_.avail_out = sizeof buffer;
      result = deflate(&z_, flush);
      if (result == Z_STREAM_ERROR) {
        throw base::Error("Cannot save the PNG image: zlib failed.");
      }
      compressed_.insert(compressed_.end(), buffer, buffer + (sizeof buffer - z_.avail_out));
    } while (z_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }

  z_stream z_{};
  std::vector<std::uint8_t> filtered_;
  std::vector<std::uint8_t> compressed_;
};

}  // namespace

void PngImage::Clear() noexcept {
  chunks_.clear();
  header_ = {};
  rows_.clear();
  complete_ = false;
}

std::size_t PngImage::RowBytes() const noexcept {
  return header_.width > 0 ? RowBytesFor(header_, static_cast<std::size_t>(header_.width)) : 0;
}

void PngImage::LoadFromStream(base::MemoryStream& Stream) {
  Clear();
  const std::span<const std::uint8_t> all = Stream.Bytes();
  const std::span<const std::uint8_t> file =
      Stream.Position() < all.size() ? all.subspan(Stream.Position()) : std::span<const std::uint8_t>();
  if (file.size() < sizeof kSignature || std::memcmp(file.data(), kSignature, sizeof kSignature) != 0) {
    throw base::Error(InvalidSignatureMessage("PNG", file));
  }
  PngHeader header;
  const std::vector<std::size_t> ends = WalkChunks(file, chunks_, header);
  const std::size_t fileEnd = ends.back();

  // Keeps the chunks before the one libpng failed in (the one holding the last byte it read), and throws
  // libpng's text.
  auto fail = [&](const LibpngReader& reader) {
    const auto failedIn = std::lower_bound(ends.begin(), ends.end(), reader.pos);
    chunks_.resize(static_cast<std::size_t>(failedIn - ends.begin()));
    ThrowDamaged(reader.message[0] != '\0' ? reader.message : "libpng failed");
  };

  LibpngReaderPtr reader(new LibpngReader);
  reader->data = file.data();
  reader->size = fileEnd;
  reader->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader.get(), OnLibpngError, OnLibpngWarning);
  if (reader->png != nullptr) {
    reader->info = png_create_info_struct(reader->png);
  }
  if (reader->png == nullptr || reader->info == nullptr) {
    throw base::Error("Out of memory for reading the PNG image.");
  }
  png_size_t rowBytes = 0;
  if (!ReadInfo(reader.get(), &rowBytes)) {
    fail(*reader);
  }
  if (rowBytes != RowBytesFor(header, static_cast<std::size_t>(header.width))) {
    ThrowDamaged("libpng disagrees about the row size");
  }
  std::vector<std::uint8_t> rows;
  std::vector<png_bytep> rowPointers;
  try {
    rows.resize(rowBytes * static_cast<std::size_t>(header.height));
    rowPointers.resize(static_cast<std::size_t>(header.height));
  } catch (const std::bad_alloc&) {
    throw base::Error("Out of memory for a PNG image of " + std::to_string(header.width) + " x " +
                      std::to_string(header.height) + " pixels.");
  }
  for (std::size_t y = 0; y < rowPointers.size(); ++y) {
    rowPointers[y] = rows.data() + y * rowBytes;
  }
  if (!ReadImage(reader.get(), rowPointers.data())) {
    fail(*reader);
  }
  header_ = header;
  rows_ = std::move(rows);
  complete_ = true;
  Stream.Seek(Stream.Position() + fileEnd);
}

void PngImage::SaveToStream(base::MemoryStream& Stream) const {
  if (!complete_) {
    throw base::Error(Empty() ? "Cannot save empty PNG" : "Cannot save an incomplete PNG image");
  }
  const std::size_t bitsPerPixel = BitsPerPixel(header_);
  const std::size_t pixelBytes = std::max<std::size_t>(1, bitsPerPixel / 8);
  const std::size_t rowBytes = RowBytes();
  IdatCompressor compressor;
  if (!header_.interlaced) {
    for (int y = 0; y < header_.height; ++y) {
      compressor.AddRow(rows_.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes, pixelBytes);
    }
  } else {
    std::vector<std::uint8_t> passRow(rowBytes);
    for (const Adam7Pass& pass : kAdam7) {
      if (pass.x0 >= header_.width) {
        continue;
      }
      const std::size_t passWidth = static_cast<std::size_t>((header_.width - pass.x0 + pass.dx - 1) / pass.dx);
      const std::size_t passRowBytes = RowBytesFor(header_, passWidth);
      for (int y = pass.y0; y < header_.height; y += pass.dy) {
        const std::uint8_t* row = rows_.data() + static_cast<std::size_t>(y) * rowBytes;
        std::fill(passRow.begin(), passRow.end(), 0);
        for (std::size_t i = 0; i < passWidth; ++i) {
          CopyPixel(row, static_cast<std::size_t>(pass.x0) + i * static_cast<std::size_t>(pass.dx), passRow.data(), i,
                    bitsPerPixel);
        }
        compressor.AddRow(passRow.data(), passRowBytes, pixelBytes);
      }
    }
  }
  const std::vector<std::uint8_t> compressed = compressor.Finish();

  std::vector<std::uint8_t> out(kSignature, kSignature + sizeof kSignature);
  bool idatWritten = false;
  for (const PngChunk& chunk : chunks_) {
    if (IsType(chunk.type, "IDAT")) {
      if (!idatWritten) {
        for (std::size_t at = 0; at < compressed.size(); at += kMaxIdatBytes) {
          AppendChunk(out, "IDAT", compressed.data() + at, std::min(kMaxIdatBytes, compressed.size() - at));
        }
        idatWritten = true;
      }
      continue;
    }
    if (!StaysTrueWhenRecompressed(chunk.type)) {
      continue;
    }
    AppendChunk(out, chunk.type.data(), chunk.data.data(), chunk.data.size());
  }
  Stream.WriteBuffer(out.data(), out.size());
}

// ---- Drawing into the display's bitmap.

namespace {

struct PngColours {
  std::vector<Rgb> palette;          // PLTE, or the grey ramp of a grey image
  std::vector<std::uint8_t> alphas;  // tRNS of a palette image
  bool hasTransparency = false;      // a tRNS chunk of any kind
};

PngColours CollectColours(const std::vector<PngChunk>& chunks, const PngHeader& h) {
  PngColours colours;
  const bool grey = h.colourType == 0 || h.colourType == 4;
  if (grey) {
    const int levels = 1 << std::min(h.bitDepth, 8);
    for (int i = 0; i < levels; ++i) {
      const auto v = static_cast<std::uint8_t>(i * 255 / (levels - 1));
      colours.palette.push_back({v, v, v});
    }
  }
  for (const PngChunk& chunk : chunks) {
    if (IsType(chunk.type, "PLTE") && h.colourType == 3) {
      const std::size_t count = std::min<std::size_t>(chunk.data.size() / 3, 256);
      for (std::size_t i = 0; i < count; ++i) {
        colours.palette.push_back({chunk.data[3 * i], chunk.data[3 * i + 1], chunk.data[3 * i + 2]});
      }
    } else if (IsType(chunk.type, "tRNS")) {
      colours.hasTransparency = true;
      if (h.colourType == 3) {
        colours.alphas.assign(
            chunk.data.begin(),
            chunk.data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(chunk.data.size(), 256)));
      }
    }
  }
  return colours;
}

// Sample x of channel c in a row, reduced to 8 bits (16-bit samples keep their high byte).
unsigned Sample8(const std::uint8_t* row, std::size_t x, int channel, const PngHeader& h) {
  const std::size_t channels = static_cast<std::size_t>(ChannelCount(h.colourType));
  if (h.bitDepth == 16) {
    return row[(x * channels + static_cast<std::size_t>(channel)) * 2];
  }
  if (h.bitDepth == 8) {
    return row[x * channels + static_cast<std::size_t>(channel)];
  }
  const std::size_t bit = x * static_cast<std::size_t>(h.bitDepth);
  return (row[bit / 8] >> (8 - h.bitDepth - static_cast<int>(bit % 8))) & ((1u << h.bitDepth) - 1);
}

std::uint8_t BlendOntoBlack(unsigned colour, unsigned alpha) {
  return static_cast<std::uint8_t>((colour * alpha + 127) / 255);
}

}  // namespace

void PngImage::Draw(Bitmap& bitmap) const {
  if (!complete_) {
    bitmap = Bitmap();
    return;
  }
  const PngHeader& h = header_;
  PngColours colours = CollectColours(chunks_, h);
  const bool palette = h.colourType == 3;
  const std::size_t opaqueBelow = static_cast<std::size_t>(
      std::count_if(colours.alphas.begin(), colours.alphas.end(), [](std::uint8_t a) { return a < 255; }));
  const bool partial =
      h.colourType == 4 || h.colourType == 6 || (palette && colours.hasTransparency && opaqueBelow != 1);
  const std::size_t rowBytes = RowBytes();
  const auto width = static_cast<std::size_t>(h.width);

  if (partial) {
    Bitmap out(h.width, h.height, 32);
    out.SetAlpha(true);
    for (int y = 0; y < h.height; ++y) {
      const std::uint8_t* row = rows_.data() + static_cast<std::size_t>(y) * rowBytes;
      std::uint8_t* dst = out.Row(y);
      for (std::size_t x = 0; x < width; ++x, dst += 4) {
        Rgb c;
        unsigned a = 255;
        if (palette) {
          const unsigned index = Sample8(row, x, 0, h);
          c = index < colours.palette.size() ? colours.palette[index] : Rgb{};
          a = index < colours.alphas.size() ? colours.alphas[index] : 255;
        } else if (h.colourType == 4) {
          const auto v = static_cast<std::uint8_t>(Sample8(row, x, 0, h));
          c = {v, v, v};
          a = Sample8(row, x, 1, h);
        } else {
          c = {static_cast<std::uint8_t>(Sample8(row, x, 0, h)), static_cast<std::uint8_t>(Sample8(row, x, 1, h)),
               static_cast<std::uint8_t>(Sample8(row, x, 2, h))};
          a = Sample8(row, x, 3, h);
        }
        dst[0] = BlendOntoBlack(c.r, a);
        dst[1] = BlendOntoBlack(c.g, a);
        dst[2] = BlendOntoBlack(c.b, a);
        dst[3] = static_cast<std::uint8_t>(a);
      }
    }
    out.Palette() = std::move(colours.palette);
    bitmap = std::move(out);
    return;
  }

  const int depth = h.bitDepth == 1 ? 1 : h.bitDepth <= 4 ? 4 : palette ? 8 : 24;
  Bitmap out(h.width, h.height, depth);
  for (int y = 0; y < h.height; ++y) {
    const std::uint8_t* row = rows_.data() + static_cast<std::size_t>(y) * rowBytes;
    std::uint8_t* dst = out.Row(y);
    if (depth == 1 || (depth == 4 && h.bitDepth == 4) || depth == 8) {
      std::memcpy(dst, row, rowBytes);  // same packing, most significant bits first
    } else if (depth == 4) {
      for (std::size_t x = 0; x < width; ++x) {
        dst[x / 2] = static_cast<std::uint8_t>(dst[x / 2] | (Sample8(row, x, 0, h) << ((x % 2) ? 0 : 4)));
      }
    } else {
      for (std::size_t x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
          dst[3 * x + static_cast<std::size_t>(c)] =
              static_cast<std::uint8_t>(Sample8(row, x, h.colourType == 2 ? c : 0, h));
        }
      }
    }
  }
  out.Palette() = std::move(colours.palette);
  bitmap = std::move(out);
}

}  // namespace imaging
