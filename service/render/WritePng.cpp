#include "service/render/WritePng.h"

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

// The compression settings, measured with bench_service_inprocess (BM_PngCompression, CPU time, median of 3,
// release build, 2 shared cores) on the typical chart: 300x300, version 3, module 8:
//
//   zlib level, strategy, filter        bytes   time
//   1, default, None                     612    39 us
//   3, default, None                     562    44 us
//   4, default, None                     395    57 us   <- chosen
//   5, default, None                     397    64 us
//   6, default, None                     401   119 us
//   6, Z_FILTERED, None                  394   131 us
//   9, default, None                     412   524 us
//   6, default, Up                       567    98 us
//   9, default, all five filters         481  1049 us
//   1, Z_RLE, Up                         923    44 us
//   4, default, None, fresh malloc       395    75 us   (without the per-thread block below)
//
// Level 4 is the first with lazy matching: it finds the repeated module rows as well as level 6 does, at
// half its time. On other charts (500x500 version 20, 1000x300, 547x548) it stays within 5 to 20% of level
// 6's size at 60 to 70% of its time. The filters only hurt: 1-bit rows that repeat exactly compress best
// unfiltered. zlib's memLevel 2, 4 or 8 made no measurable difference. In instructions (callgrind) one
// typical image costs 0.58 M at level 1, 0.87 M at level 4 and 1.21 M at level 6.
//
// The per-thread block changes no instruction but the page faults: 2,000 typical images took 10,170 faults
// and 159 ms of CPU with malloc, 174 faults and 122 ms with the block (perf stat).
namespace service {
namespace {

// A per-thread block that libpng and zlib allocate from, reset for every image. Without it glibc hands the
// zlib state back to the system after each image and the next one page-faults it in again.
class ScratchArena {
 public:
  static constexpr std::size_t kCapacity = 512 * 1024;
  static constexpr std::size_t kAlignment = alignof(std::max_align_t);

  void Reset() { used_ = 0; }

  void* Allocate(std::size_t size) {
    if (!block_) block_.reset(static_cast<std::byte*>(std::malloc(kCapacity)));
    const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
    if (block_ && rounded <= kCapacity - used_) {
      void* p = block_.get() + used_;
      used_ += rounded;
      return p;
    }
    return std::malloc(size);  // an unusually large request, or no block
  }

  void Free(void* p) {
    const auto* byte = static_cast<const std::byte*>(p);
    if (block_ && byte >= block_.get() && byte < block_.get() + kCapacity) return;
    std::free(p);
  }

 private:
  struct FreeDeleter {
    void operator()(std::byte* p) const { std::free(p); }
  };
  std::unique_ptr<std::byte, FreeDeleter> block_;
  std::size_t used_ = 0;
};

thread_local ScratchArena scratch;

png_voidp ArenaMalloc(png_structp, png_alloc_size_t size) { return scratch.Allocate(size); }
void ArenaFree(png_structp, png_voidp p) { scratch.Free(p); }

// What the callbacks share; plain data only, since libpng's errors longjmp across the frames that use it.
struct PngSink {
  std::string* out;
  char message[256];
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void OnPngWrite(png_structp png, png_bytep data, std::size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool stored = true;
  try {
    sink->out->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    stored = false;
  }
  // Outside the handler: png_error does not return.
  if (!stored) png_error(png, "out of memory for the PNG image");
}

void OnPngFlush(png_structp) {}

struct PngImageRows {
  int width, height;
  const png_byte* packed;  // the distinct rows, 1 bit per pixel, 1 for white
  std::size_t stride;
  const int* rowOfLine;
};

// The only frame with a setjmp: it owns nothing, so libpng's longjmp skips no destructor.
bool WritePngImage(png_structp png, png_infop info, const PngImageRows* rows, const PngOptions* options) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(rows->width), static_cast<png_uint_32>(rows->height), 1,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, options->zlibLevel);
  png_set_compression_strategy(png, options->zlibStrategy);
  png_set_compression_mem_level(png, options->zlibMemLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, options->filters);
  png_write_info(png, info);
  for (int y = 0; y < rows->height; ++y) {
    png_write_row(png, rows->packed + rows->stride * static_cast<std::size_t>(rows->rowOfLine[y]));
  }
  png_write_end(png, nullptr);
  return true;
}

class PngWriteStruct {
 public:
  PngWriteStruct(PngSink* sink, bool reuseMemory) {
    if (reuseMemory) {
      scratch.Reset();
      png_ = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, sink, OnPngError, OnPngWarning, nullptr,
                                       ArenaMalloc, ArenaFree);
    } else {
      png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, OnPngError, OnPngWarning);
    }
    if (png_) info_ = png_create_info_struct(png_);
    if (!png_ || !info_) {
      png_destroy_write_struct(png_ ? &png_ : nullptr, nullptr);
      throw std::runtime_error("libpng cannot start a PNG image");
    }
  }
  ~PngWriteStruct() { png_destroy_write_struct(&png_, &info_); }
  PngWriteStruct(const PngWriteStruct&) = delete;
  PngWriteStruct& operator=(const PngWriteStruct&) = delete;

  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

}  // namespace

std::string WritePng(const ChartRaster& raster, const PngOptions& options) {
  const std::size_t stride = (static_cast<std::size_t>(raster.width) + 7) / 8;
  const int distinct = raster.DistinctRows();
  std::vector<png_byte> packed(stride * static_cast<std::size_t>(distinct), 0);
  for (int r = 0; r < distinct; ++r) {
    const std::uint8_t* from = raster.rows.data() + static_cast<std::size_t>(r) * raster.width;
    png_byte* to = packed.data() + static_cast<std::size_t>(r) * stride;
    for (int x = 0; x < raster.width; ++x) {
      if (from[x]) to[x >> 3] |= static_cast<png_byte>(0x80 >> (x & 7));
    }
  }

  std::string out;
  out.reserve(1024);
  PngSink sink{&out, {}};
  PngWriteStruct write(&sink, options.reuseMemory);
  png_set_write_fn(write.png(), &sink, OnPngWrite, OnPngFlush);
  const PngImageRows rows{raster.width, raster.height, packed.data(), stride, raster.rowOfLine.data()};
  if (!WritePngImage(write.png(), write.info(), &rows, &options)) {
    throw std::runtime_error(std::string("libpng cannot write the image: ") + sink.message);
  }
  return out;
}

}  // namespace service
