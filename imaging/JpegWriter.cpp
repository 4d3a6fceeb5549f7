#include "imaging/JpegWriter.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "base/Error.h"

namespace imaging {

namespace {

constexpr int kJpegQuality = 90;

// libjpeg's memory destination hands over a malloc'd buffer.
struct MallocFreer {
  void operator()(unsigned char* p) const { std::free(p); }
};

struct JpegErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void ExitWithMessage(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
  std::longjmp(manager->jump, 1);
}

// libjpeg reports errors by longjmp, so this frame holds plain pointers only. On success *out is a malloc'd
// buffer the caller frees; on failure message holds libjpeg's text and false is returned.
bool CompressRgb(const unsigned char* rgb, int width, int height, unsigned char** out, unsigned long* outSize,
                 char* message) {
  jpeg_compress_struct cinfo;
  JpegErrorManager errors;
  cinfo.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = ExitWithMessage;
  errors.message[0] = '\0';
  *out = nullptr;
  *outSize = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(*out);
    *out = nullptr;
    for (int i = 0; i < JMSG_LENGTH_MAX && (message[i] = errors.message[i]) != '\0'; ++i) {
    }
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodeJpeg(const Bitmap& bitmap) {
  if (bitmap.Empty()) {
    throw base::Error("Cannot save an empty picture as JPEG");
  }
  const std::vector<std::uint32_t> pixels = OpaquePixels(bitmap);
  std::vector<unsigned char> rgb(pixels.size() * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    rgb[3 * i] = static_cast<unsigned char>(pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<unsigned char>(pixels[i]);
  }
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  char message[JMSG_LENGTH_MAX] = {};
  if (!CompressRgb(rgb.data(), bitmap.Width(), bitmap.Height(), &out, &outSize, message)) {
    throw base::Error(std::string("The JPEG could not be made: ") + message);
  }
  const std::unique_ptr<unsigned char, MallocFreer> owned(out);
  return std::vector<std::uint8_t>(out, out + outSize);
}

}  // namespace imaging
