/*
 * Encodes a chart raster as a black-and-white GIF in a string. WriteGif builds the colour map and
 * opens a GifEncoder whose Append callback grows the string. It writes the screen, the frame and
 * one line per row, then calls Close for the trailer. Any giflib failure throws.
 */
#include "service/render/WriteGif.h"

#include <gif_lib.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "base/GifErrorText.h"

namespace service {
namespace {

struct ColorMapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Owns the encoder until Close(); an encoder abandoned on an error path is closed (and freed) here too.
class GifEncoder {
 public:
  explicit GifEncoder(std::string* out) {
    int error = 0;
    gif_ = EGifOpen(out, Append, &error);
    if (!gif_) throw std::runtime_error(std::string("giflib cannot start a GIF image: ") + base::GifErrorText(error));
  }
  // Closes an encoder left open by a thrown error; the result is ignored because nothing can be
  // reported from a destructor.
  ~GifEncoder() {
    if (gif_) {
      int error = 0;
      EGifCloseFile(gif_, &error);
    }
  }
  GifEncoder(const GifEncoder&) = delete;
  GifEncoder& operator=(const GifEncoder&) = delete;

  GifFileType* get() const { return gif_; }

  void Check(int result, const char* what) const {
    if (result != GIF_OK) {
      throw std::runtime_error(std::string("giflib cannot ") + what + ": " + base::GifErrorText(gif_->Error));
    }
  }

  // Writes the trailer. EGifCloseFile frees the encoder whatever it returns.
  void Close() {
    int error = 0;
    // gif_ is cleared before the call so that, if the call fails and this throws, the destructor
    // does not close the freed encoder again.
    GifFileType* gif = gif_;
    gif_ = nullptr;
    if (EGifCloseFile(gif, &error) != GIF_OK) {
      throw std::runtime_error(std::string("giflib cannot finish the GIF image: ") + base::GifErrorText(error));
    }
  }

 private:
  // Exceptions must not unwind through giflib's C frames, so an allocation failure becomes a short
  // write instead.
  static int Append(GifFileType* gif, const GifByteType* data, int length) {
    try {
      static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data),
                                                       static_cast<std::size_t>(length));
      return length;
    } catch (const std::bad_alloc&) {
      return 0;  // giflib reports a short write as E_GIF_ERR_WRITE_FAILED
    }
  }

  GifFileType* gif_ = nullptr;
};

}  // namespace

std::string WriteGif(const ChartRaster& raster) {
  // Index 0 is black and index 1 is white; the screen background passed below is index 1.
  const GifColorType colors[2] = {{0, 0, 0}, {255, 255, 255}};
  const std::unique_ptr<ColorMapObject, ColorMapDeleter> map(GifMakeMapObject(2, colors));
  if (!map) throw std::bad_alloc();

  std::string out;
  out.reserve(4096);
  // Declared after `out`, so the encoder is destroyed first and Append never writes into a
  // destroyed string.
  GifEncoder gif(&out);
  gif.Check(EGifPutScreenDesc(gif.get(), raster.width, raster.height, 1, 1, map.get()), "write the screen");
  // No local colour map is given, so the frame uses the global one.
  gif.Check(EGifPutImageDesc(gif.get(), 0, 0, raster.width, raster.height, false, nullptr), "write the frame");
  for (int y = 0; y < raster.height; ++y) {
    gif.Check(EGifPutLine(gif.get(), const_cast<GifPixelType*>(raster.Line(y)), raster.width), "write a line");
  }
  gif.Close();
  return out;
}

}  // namespace service
