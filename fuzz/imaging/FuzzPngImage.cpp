// A chart answer is whatever the server sent: read it as the window does, draw it, and when it read
// cleanly write it back and read that again, which must give the same image and the same picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "SmallPicture.h"
#include "base/MemoryStream.h"
#include "imaging/Bitmap.h"
#include "imaging/PngImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  imaging::PngImage png;
  imaging::Picture display;
  imaging::fuzz::ReadAndDraw(data, size, png, display, [&](imaging::Bitmap& bitmap) { png.Draw(bitmap); });
  if (!png.HasImage()) {
    return 0;
  }
  base::MemoryStream written;
  png.SaveToStream(written);
  written.Seek(0);
  imaging::PngImage again;
  again.LoadFromStream(written);
  if (again.Rows() != png.Rows() || again.Chunks().size() > png.Chunks().size()) {
    std::abort();
  }
  if (imaging::fuzz::SmallPicture(*display.Get())) {
    imaging::Bitmap redrawn;
    again.Draw(redrawn);
    if (imaging::OpaquePixels(redrawn) != imaging::OpaquePixels(*display.Get())) {
      std::abort();
    }
  }
  return 0;
}
