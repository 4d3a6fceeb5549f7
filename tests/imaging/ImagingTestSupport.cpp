/*
 * Helpers shared by the imaging tests: file reading and writing, wrapping bytes in a MemoryStream,
 * building PNG and GIF files byte by byte, and reference decoders through libpng and Qt. PNGs are
 * assembled from chunks whose length and CRC are computed here. SplitChunks walks a file back into
 * chunks apart from the code under test. GIFs go through giflib's encoder from a TestGif layout.
 * LibpngPixels and QtPixels turn a file into 0xAARRGGBB pixels for comparison.
 */
#include "ImagingTestSupport.h"

#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <QByteArray>
#include <QImage>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace imaging::test {

// The folder named by the VANTILE_TEST_DATA_DIR macro, with pngsuite appended.
std::filesystem::path PngSuiteDir() { return std::filesystem::path(VANTILE_TEST_DATA_DIR) / "pngsuite"; }

Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  // The extra parentheses keep this from parsing as a function declaration.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so that both a failed open and a failed write throw.
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

base::MemoryStream StreamOf(const Bytes& bytes) {
  base::MemoryStream stream;
  stream.WriteBuffer(bytes.data(), bytes.size());
  // Rewinds so that a reader starts at the first byte.
  stream.Seek(0);
  return stream;
}

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void PutBigEndian32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

}  // namespace

std::vector<RawChunk> SplitChunks(const Bytes& png) {
  std::vector<RawChunk> chunks;
  // Skips the 8-byte signature. Each chunk then takes 12 bytes beyond its data: length, type and
  // CRC.
  std::size_t pos = 8;
  while (pos + 12 <= png.size()) {
    const std::uint32_t length = BigEndian32(png.data() + pos);
    // A chunk that runs past the end stops the walk, so a cut file yields only its whole chunks.
    // CRCs are not checked.
    if (pos + 12 + length > png.size()) {
      break;
    }
    RawChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(png.data() + pos + 4), 4);
    chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                      png.begin() + static_cast<std::ptrdiff_t>(pos + 8 + length));
    chunks.push_back(std::move(chunk));
    pos += 12 + length;
  }
  return chunks;
}

std::string TypesOf(const std::vector<PngChunk>& chunks) {
  std::string types;
  for (const PngChunk& chunk : chunks) {
    types += (types.empty() ? "" : " ") + chunk.Type();
  }
  return types;
}

Bytes ChunkBytes(const std::string& type, const Bytes& data) {
  Bytes out;
  PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, and starts from zlib's initial value.
  uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(type.data()), 4);
  // With no data, as for IEND, the CRC is that of the type alone.
  if (!data.empty()) {
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  }
  PutBigEndian32(out, static_cast<std::uint32_t>(crc));
  return out;
}

PngParts ImageParts(int width, int height, int bitDepth, int colourType, Bytes rows) {
  PngParts parts;
  parts.width = width;
  parts.height = height;
  parts.bitDepth = bitDepth;
  parts.colourType = colourType;
  parts.rows = std::move(rows);
  return parts;
}

Bytes BuildPng(const PngParts& parts) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBigEndian32(header, static_cast<std::uint32_t>(parts.width));
  PutBigEndian32(header, static_cast<std::uint32_t>(parts.height));
  // Bit depth and colour type, then the compression, filter and interlace methods, all 0.
  header.insert(header.end(),
                {static_cast<std::uint8_t>(parts.bitDepth), static_cast<std::uint8_t>(parts.colourType), 0, 0, 0});
  auto append = [&](const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); };
  append(ChunkBytes("IHDR", header));
  for (const RawChunk& c : parts.before) {
    append(ChunkBytes(c.type, c.data));
  }
  // rowBytes is the rows split evenly over the height; with a height of 0, no row is written.
  const std::size_t rowBytes = parts.height > 0 ? parts.rows.size() / static_cast<std::size_t>(parts.height) : 0;
  Bytes filtered;
  for (int y = 0; y < parts.height; ++y) {
    // Filter type 0 (None) goes ahead of each row, so the rows are stored unchanged.
    filtered.push_back(0);
    const auto from = parts.rows.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * rowBytes);
    filtered.insert(filtered.end(), from, from + static_cast<std::ptrdiff_t>(rowBytes));
  }
  // Room for the worst case; size then shrinks to what compress2 wrote at level 6.
  uLongf size = compressBound(static_cast<uLong>(filtered.size()));
  Bytes compressed(size);
  compress2(compressed.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()), 6);
  compressed.resize(size);
  append(ChunkBytes("IDAT", compressed));
  for (const RawChunk& c : parts.after) {
    append(ChunkBytes(c.type, c.data));
  }
  append(ChunkBytes("IEND", {}));
  return out;
}

Bytes ChartLikePng(int size, int module) {
  PngParts parts;
  parts.width = size;
  parts.height = size;
  parts.bitDepth = 1;
  parts.colourType = 0;
  const std::size_t rowBytes = (static_cast<std::size_t>(size) + 7) / 8;
  // All bits set means white in 1-bit grey, and dark modules clear their bit. Rows are padded to
  // whole bytes, so a size of 10 gives 2 bytes a row.
  parts.rows.assign(rowBytes * static_cast<std::size_t>(size), 0xFF);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int mx = x / module;
      const int my = y / module;
      const bool dark = ((mx * 7 + my * 13 + mx * my) % 5) < 2;  // a fixed speckle, like modules
      if (dark) {
        // Pixels go most significant bit first: x = 9 clears 0x80 >> 1 = 0x40 in byte 1 of its
        // row.
        parts.rows[static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x) / 8] &=
            static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
      }
    }
  }
  return BuildPng(parts);
}

namespace {

// giflib's output callback: appends to the Bytes in UserData and reports every byte as written.
int AppendToBytes(GifFileType* gif, const GifByteType* data, int count) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + count);
  return count;
}

ColorMapObject* MapOf(const std::vector<Rgb>& colours) {
  // No colours gives no table, so the screen or frame is written without one.
  if (colours.empty()) {
    return nullptr;
  }
  std::vector<GifColorType> table;
  for (const Rgb& c : colours) {
    table.push_back({c.r, c.g, c.b});
  }
  return GifMakeMapObject(static_cast<int>(table.size()), table.data());
}

void Check(int result, GifFileType* gif) {
  if (result == GIF_ERROR) {
    // Turns a giflib failure into an exception carrying giflib's message.
    throw std::runtime_error(std::string("giflib: ") + GifErrorString(gif->Error));
  }
}

}  // namespace

Bytes BuildGif(const TestGif& layout) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendToBytes, &error);
  // Version 89a only when some frame needs a graphic control or comment extension; otherwise 87a.
  bool gif89 = false;
  for (const TestFrame& f : layout.frames) {
    gif89 = gif89 || f.transparent >= 0 || !f.comment.empty();
  }
  EGifSetGifVersion(gif, gif89);
  ColorMapObject* global = MapOf(layout.globalColours);
  // Colour resolution 8 is passed as given, and the map is freed once the descriptor is written.
  Check(EGifPutScreenDesc(gif, layout.width, layout.height, 8, layout.background, global), gif);
  GifFreeMapObject(global);
  for (const TestFrame& f : layout.frames) {
    if (!f.comment.empty()) {
      Check(EGifPutComment(gif, f.comment.c_str()), gif);
    }
    if (f.transparent >= 0) {
      // A graphic control block: a packed byte with only the transparency flag set, a zero delay,
      // then the transparent index.
      const GifByteType gce[4] = {0x01, 0, 0, static_cast<GifByteType>(f.transparent)};
      Check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce), gif);
    }
    ColorMapObject* local = MapOf(f.localColours);
    Check(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, local), gif);
    GifFreeMapObject(local);
    // Rows go to giflib in file order. Interlaced frames use the four GIF passes, so a height of 3
    // gives rows 0, 2, 1.
    std::vector<int> order;
    if (f.interlaced) {
      constexpr int kStart[4] = {0, 4, 2, 1};
      constexpr int kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < f.height; y += kStep[pass]) {
          order.push_back(y);
        }
      }
    } else {
      for (int y = 0; y < f.height; ++y) {
        order.push_back(y);
      }
    }
    for (int y : order) {
      Bytes line(f.pixels.begin() + y * f.width, f.pixels.begin() + (y + 1) * f.width);
      Check(EGifPutLine(gif, line.data(), f.width), gif);
    }
  }
  EGifCloseFile(gif, &error);
  return out;
}

namespace {

// Read position in a file that libpng pulls from through ReadSource.
struct LibpngSource {
  const Bytes* file;
  std::size_t pos;
};

void ReadSource(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<LibpngSource*>(png_get_io_ptr(png));
  // With too few bytes left, png_error ends the decode rather than reading past the end.
  if (source->file->size() - source->pos < count) {
    png_error(png, "short file");
  }
  std::memcpy(out, source->file->data() + source->pos, count);
  source->pos += count;
}

// libpng jumps out of errors, so this frame holds plain pointers only.
bool DecodeRgba(LibpngSource* source, std::uint32_t* out, int width, int height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_bytep* rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * static_cast<std::size_t>(height)));
  // On any libpng error, control comes back here with a nonzero result, rows is freed and false is
  // returned.
  if (setjmp(png_jmpbuf(png))) {
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, source, ReadSource);
  png_read_info(png, info);
  // Palette, low-bit grey and transparency expand to 8 bits, and 16-bit samples keep their high
  // byte. Grey becomes RGB, and opaque alpha is added where missing, giving 4 bytes per pixel.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Each row pointer aims at width pixels of out, so out must hold width x height pixels and the
  // file must have that size.
  for (int y = 0; y < height; ++y) {
    rows[y] = reinterpret_cast<png_bytep>(out + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
  }
  png_read_image(png, rows);
  std::free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

TestGif CheckerboardGif(int width, int height) {
  TestGif gif;
  gif.width = width;
  gif.height = height;
  gif.globalColours = {{0, 0, 0}, {255, 255, 255}};
  TestFrame frame;
  frame.width = width;
  frame.height = height;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      frame.pixels.push_back(static_cast<std::uint8_t>((x + y) % 2));
    }
  }
  gif.frames = {frame};
  return gif;
}

std::vector<std::uint32_t> LibpngPixels(const Bytes& file, int width, int height) {
  std::vector<std::uint32_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  LibpngSource source{&file, 0};
  if (!DecodeRgba(&source, rgba.data(), width, height)) {
    return {};
  }
  for (std::uint32_t& p : rgba) {
    // libpng wrote R, G, B, A bytes in memory order. Rebuilding from those bytes gives 0xAARRGGBB
    // whatever the byte order of the machine.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&p);
    p = (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
  }
  return rgba;
}

std::vector<std::uint32_t> QtPixels(const Bytes& file, int* width, int* height) {
  QImage image;
  if (!image.loadFromData(
          QByteArray(reinterpret_cast<const char*>(file.data()), static_cast<qsizetype>(file.size())))) {
    return {};
  }
  // Converted to unpremultiplied ARGB32, so every scan line holds width 32-bit pixels of that
  // form.
  image = image.convertToFormat(QImage::Format_ARGB32);
  if (width != nullptr) {
    *width = image.width();
  }
  if (height != nullptr) {
    *height = image.height();
  }
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    pixels.insert(pixels.end(), row, row + image.width());
  }
  return pixels;
}

}  // namespace imaging::test
