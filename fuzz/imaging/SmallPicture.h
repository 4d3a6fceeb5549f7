#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Error.h"
#include "base/MemoryStream.h"
#include "imaging/Bitmap.h"
#include "imaging/BmpWriter.h"

namespace imaging::fuzz {

// A large picture takes the same paths as a small one, only longer: the costly checks (a BMP, a second
// drawing) are made for small ones only, so that no input comes near the fuzzer's time-out under the
// sanitizers.
constexpr std::size_t kMaxCheckedPixels = std::size_t{1} << 20;

inline bool SmallPicture(const Bitmap& bitmap) {
  return static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bitmap.Height()) <= kMaxCheckedPixels;
}

// Reads the input into holder as the window reads an answer (a reader's error is an expected outcome), draws
// the holder into display with draw(bitmap), and writes a small drawing as BMP, as saving would.
template <class Holder, class DrawInto>
void ReadAndDraw(const std::uint8_t* data, std::size_t size, Holder& holder, Picture& display, DrawInto draw) {
  base::MemoryStream stream;
  stream.Write(data, size);
  stream.Seek(0);
  try {
    holder.LoadFromStream(stream);
  } catch (const base::Error&) {
  }
  draw(display.BitmapView());
  (void)OpaquePixels(*display.Get());
  if (!display.Get()->Empty() && SmallPicture(*display.Get())) {
    (void)EncodeBmp(*display.Get());
  }
}

}  // namespace imaging::fuzz
