#include "imaging/PngEncode.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/Error.h"
#include "imaging/PngChunks.h"
#include "imaging/PngLayout.h"

namespace imaging {

namespace {

constexpr int kCompressionLevel = 7;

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

// Filters rows with Sub and compresses them into one zlib stream, the content of the IDAT chunks.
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

// Compresses the image data row by row, pass by pass when interlaced.
std::vector<std::uint8_t> CompressImageData(const PngHeader& header, const std::vector<std::uint8_t>& rows) {
  const std::size_t bitsPerPixel = PngBitsPerPixel(header);
  const std::size_t pixelBytes = std::max<std::size_t>(1, bitsPerPixel / 8);
  const std::size_t rowBytes = PngRowBytes(header, static_cast<std::size_t>(header.width));
  IdatCompressor compressor;
  if (!header.interlaced) {
    for (int y = 0; y < header.height; ++y) {
      compressor.AddRow(rows.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes, pixelBytes);
    }
    return compressor.Finish();
  }
  std::vector<std::uint8_t> passRow(rowBytes);
  for (const Adam7Pass& pass : kAdam7) {
    if (pass.x0 >= header.width) {
      continue;
    }
    const std::size_t passWidth = static_cast<std::size_t>((header.width - pass.x0 + pass.dx - 1) / pass.dx);
    const std::size_t passRowBytes = PngRowBytes(header, passWidth);
    for (int y = pass.y0; y < header.height; y += pass.dy) {
      const std::uint8_t* row = rows.data() + static_cast<std::size_t>(y) * rowBytes;
      std::fill(passRow.begin(), passRow.end(), 0);
      for (std::size_t i = 0; i < passWidth; ++i) {
        CopyPixel(row, static_cast<std::size_t>(pass.x0) + i * static_cast<std::size_t>(pass.dx), passRow.data(), i,
                  bitsPerPixel);
      }
      compressor.AddRow(passRow.data(), passRowBytes, pixelBytes);
    }
  }
  return compressor.Finish();
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const PngImage& png) {
  const std::vector<std::uint8_t> compressed = CompressImageData(png.Header(), png.Rows());
  std::vector<std::uint8_t> out(kPngSignature, kPngSignature + sizeof kPngSignature);
  bool idatWritten = false;
  for (const PngChunk& chunk : png.Chunks()) {
    if (IsChunkType(chunk.type, "IDAT")) {
      // All of the new image data goes where the first IDAT stood; the other IDAT chunks held old data.
      if (!idatWritten) {
        for (std::size_t at = 0; at < compressed.size(); at += PngImage::kMaxIdatBytes) {
          const std::size_t length = std::min(PngImage::kMaxIdatBytes, compressed.size() - at);
          AppendPngChunk(out, "IDAT", compressed.data() + at, length);
        }
        idatWritten = true;
      }
      continue;
    }
    if (StaysTrueWhenRecompressed(chunk.type)) {
      AppendPngChunk(out, chunk.type.data(), chunk.data.data(), chunk.data.size());
    }
  }
  return out;
}

}  // namespace imaging
