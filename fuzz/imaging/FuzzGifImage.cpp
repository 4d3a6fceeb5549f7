// A GIF chart answer is whatever the server sent: read it as the window does, draw it, and when it holds
// frames write them back and read that again, which must give the same frames and the same picture.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "SmallPicture.h"
#include "base/MemoryStream.h"
#include "imaging/Bitmap.h"
#include "imaging/GifImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  imaging::GifImage gif;
  imaging::Picture display;
  imaging::fuzz::ReadAndDraw(data, size, gif, display,
                             [&](imaging::Bitmap& bitmap) { gif.Draw(bitmap, imaging::Rgb{240, 240, 240}); });
  if (gif.Empty()) {
    return 0;
  }
  base::MemoryStream written;
  gif.SaveToStream(written);
  written.Seek(0);
  imaging::GifImage again;
  again.LoadFromStream(written);
  if (again.Frames().size() != gif.Frames().size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < gif.Frames().size(); ++i) {
    if (again.Frames()[i].pixels != gif.Frames()[i].pixels) {
      std::abort();
    }
  }
  // A table padded to hold a transparent index beyond it may take in a background index that lay beyond
  // it too; otherwise the picture must come back the same.
  const bool backgroundKnown = static_cast<std::size_t>(gif.BackgroundIndex()) < gif.GlobalColours().size();
  if ((backgroundKnown || gif.GlobalColours().empty()) && imaging::fuzz::SmallPicture(*display.Get())) {
    imaging::Bitmap redrawn;
    again.Draw(redrawn, imaging::Rgb{240, 240, 240});
    if (imaging::OpaquePixels(redrawn) != imaging::OpaquePixels(*display.Get())) {
      std::abort();
    }
  }
  return 0;
}
