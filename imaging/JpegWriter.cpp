#include "imaging/JpegWriter.h"

#include <csetjmp>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
// jerror.h after jpeglib.h, which it builds on.
#include <jerror.h>

#include "base/Error.h"
#include "base/CodecErrorText.h"

namespace imaging {

namespace {

constexpr int kJpegQuality = 90;
// The first piece of the output; it doubles whenever libjpeg fills it, as in libjpeg's own memory destination.
constexpr std::size_t kFirstOutputBytes = 4096;
// The case number libjpeg's memory destination gives for its out-of-memory error, so that the text of a
// full output is the one libjpeg itself would give.
constexpr int kOutOfMemoryCase = 10;

struct JpegErrorManager {
  jpeg_error_mgr base;  // first, so that libjpeg's pointer to it is a pointer to the whole
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int code;
};

void ExitWithMessage(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
  manager->code = cinfo->err->msg_code;
  std::longjmp(manager->jump, 1);
}

// libjpeg's output goes straight into the vector that EncodeJpeg returns, which is why this is not
// jpeg_mem_dest (a malloc'd buffer that would have to be copied once more).
struct VectorDestination {
  jpeg_destination_mgr base;  // first, as for the error manager
  std::vector<std::uint8_t>* bytes;
};

// Doubles the output and points libjpeg at the new free part. False when memory runs out; the caller then
// reports it through libjpeg, outside of this frame, which owns no C++ object once it returns.
bool GrowOutput(VectorDestination* dest) noexcept {
  std::vector<std::uint8_t>& bytes = *dest->bytes;
  const std::size_t used = bytes.size();
  try {
    bytes.resize(used == 0 ? kFirstOutputBytes : used * 2);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  dest->base.next_output_byte = bytes.data() + used;
  dest->base.free_in_buffer = bytes.size() - used;
  return true;
}

// libjpeg's destination callbacks. It calls EmptyOutputBuffer when the free part is full.
void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  dest->bytes->clear();
  if (!GrowOutput(dest)) {
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, kOutOfMemoryCase);
  }
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  if (!GrowOutput(reinterpret_cast<VectorDestination*>(cinfo->dest))) {
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, kOutOfMemoryCase);
  }
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<VectorDestination*>(cinfo->dest);
  dest->bytes->resize(dest->bytes->size() - dest->base.free_in_buffer);  // shrinks: allocates nothing
}

// Turns row y of the bitmap into the 24-bit row libjpeg takes, through pixelRow (Width() entries).
void ToRgbRow(const Bitmap* bitmap, int y, std::uint32_t* pixelRow, unsigned char* rgbRow) noexcept {
  OpaqueRow(*bitmap, y, pixelRow);
  for (int x = 0; x < bitmap->Width(); ++x) {
    rgbRow[3 * x] = static_cast<unsigned char>(pixelRow[x] >> 16);
    rgbRow[3 * x + 1] = static_cast<unsigned char>(pixelRow[x] >> 8);
    rgbRow[3 * x + 2] = static_cast<unsigned char>(pixelRow[x]);
  }
}

// libjpeg reports errors by longjmp, so this frame holds plain pointers only. Compresses the bitmap into
// *out, a row at a time through the caller's row buffers. On failure returns false, with libjpeg's text and
// code in errors.
bool CompressRows(const Bitmap* bitmap, std::uint32_t* pixelRow, unsigned char* rgbRow,
                  std::vector<std::uint8_t>* out, JpegErrorManager* errors) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&errors->base);
  errors->base.error_exit = ExitWithMessage;
  errors->message[0] = '\0';
  errors->code = 0;
  VectorDestination dest{{nullptr, 0, InitDestination, EmptyOutputBuffer, TermDestination}, out};
  if (setjmp(errors->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  cinfo.dest = &dest.base;
  cinfo.image_width = static_cast<JDIMENSION>(bitmap->Width());
  cinfo.image_height = static_cast<JDIMENSION>(bitmap->Height());
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    ToRgbRow(bitmap, static_cast<int>(cinfo.next_scanline), pixelRow, rgbRow);
    JSAMPROW row = rgbRow;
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
  const auto width = static_cast<std::size_t>(bitmap.Width());
  std::vector<std::uint32_t> pixelRow(width);
  std::vector<unsigned char> rgbRow(width * 3);
  std::vector<std::uint8_t> jpeg;
  JpegErrorManager errors;
  if (!CompressRows(&bitmap, pixelRow.data(), rgbRow.data(), &jpeg, &errors)) {
    throw base::Error("The JPEG could not be made: " + base::CodecErrorText("libjpeg", errors.message, errors.code));
  }
  return jpeg;
}

}  // namespace imaging
