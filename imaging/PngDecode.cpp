#include "imaging/PngDecode.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/Error.h"
#include "imaging/PngChunks.h"
#include "imaging/PngLayout.h"

namespace imaging {

namespace {

// What libpng may allocate for one ancillary chunk (a zTXt or iCCP inflates into this) and how many
// ancillary chunks it keeps; the holder keeps the raw chunks itself.
constexpr png_alloc_size_t kLibpngChunkMallocMax = 8u << 20;
constexpr png_uint_32 kLibpngChunkCacheMax = 1000;

// libpng reports errors by longjmp, so the functions that set its jump buffer (ReadInfo, ReadImage) and the
// callbacks it jumps out of hold plain pointers and nothing with a destructor; this is all they share.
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

// A libpng reader over file. Throws base::Error when memory runs out.
LibpngReaderPtr OpenReader(std::span<const std::uint8_t> file) {
  LibpngReaderPtr reader(new LibpngReader);
  reader->data = file.data();
  reader->size = file.size();
  reader->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, reader.get(), OnLibpngError, OnLibpngWarning);
  if (reader->png != nullptr) {
    reader->info = png_create_info_struct(reader->png);
  }
  if (reader->png == nullptr || reader->info == nullptr) {
    throw base::Error("Out of memory for reading the PNG image.");
  }
  return reader;
}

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

// Reads the image data into rows and the chunks after it; false (with reader->message) on failure.
bool ReadImage(LibpngReader* reader, png_bytepp rows) {
  if (setjmp(png_jmpbuf(reader->png))) {
    return false;
  }
  png_read_image(reader->png, rows);
  png_read_end(reader->png, nullptr);
  return true;
}

PngDecoded Failure(const LibpngReader& reader) {
  PngDecoded decoded;
  decoded.failure = reader.message[0] != '\0' ? reader.message : "libpng failed";
  decoded.readUpTo = reader.pos;
  return decoded;
}

}  // namespace

PngDecoded DecodePngRows(std::span<const std::uint8_t> file, const PngHeader& header) {
  const LibpngReaderPtr reader = OpenReader(file);
  png_size_t rowBytes = 0;
  if (!ReadInfo(reader.get(), &rowBytes)) {
    return Failure(*reader);
  }
  if (rowBytes != PngRowBytes(header, static_cast<std::size_t>(header.width))) {
    ThrowPngDamaged("libpng disagrees about the row size");
  }
  PngDecoded decoded;
  std::vector<png_bytep> rowPointers;
  try {
    decoded.rows.resize(rowBytes * static_cast<std::size_t>(header.height));
    rowPointers.resize(static_cast<std::size_t>(header.height));
  } catch (const std::bad_alloc&) {
    throw base::Error("Out of memory for a PNG image of " + std::to_string(header.width) + " x " +
                      std::to_string(header.height) + " pixels.");
  }
  for (std::size_t y = 0; y < rowPointers.size(); ++y) {
    rowPointers[y] = decoded.rows.data() + y * rowBytes;
  }
  if (!ReadImage(reader.get(), rowPointers.data())) {
    return Failure(*reader);
  }
  decoded.ok = true;
  return decoded;
}

}  // namespace imaging
