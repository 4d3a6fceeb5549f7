#pragma once

#include <stdexcept>

namespace base {

// The five formats an image can be saved as. How the window offers them (their box rows and dialog filters)
// and what each fetches is the window's business (ui/BoxRows.h); what each writes is here, for imaging.
enum class SaveFormat {
  Png,
  Gif,
  Jpg,
  Jpeg,
  Bmp,
};

// What a save writes: one of the two answers as it was decoded, or the displayed bitmap at its full size.
enum class SavedImage {
  PngAnswer,      // the PNG holder, written anew as a PNG file
  GifAnswer,      // the GIF holder, written anew as a GIF file
  DisplayAsJpeg,  // the display's bitmap as a JPEG file
  DisplayAsBmp,   // the display's bitmap as a Windows bitmap file
};

// What saving as `format` writes: PNG and GIF their answers, JPG, JPEG and BMP the display. Throws
// std::invalid_argument for a value that names no save format (one made by a cast).
constexpr SavedImage WrittenAs(SaveFormat format) {
  switch (format) {
    case SaveFormat::Png:
      return SavedImage::PngAnswer;
    case SaveFormat::Gif:
      return SavedImage::GifAnswer;
    case SaveFormat::Jpg:
    case SaveFormat::Jpeg:
      return SavedImage::DisplayAsJpeg;
    case SaveFormat::Bmp:
      return SavedImage::DisplayAsBmp;
  }
  throw std::invalid_argument("not one of the five save formats");
}

}  // namespace base
