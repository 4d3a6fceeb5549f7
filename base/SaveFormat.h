#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>

#include "base/AnswerFormat.h"

namespace base {

// The five formats an image can be saved as.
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

// One save format: how the window offers it, how the save dialog names it, what it asks the service for
// and what it writes.
struct SaveFormatEntry {
  SaveFormat format;
  const char* itemText;    // its row in the save-format box
  const char* filter;      // its entry in the save dialog's filter list
  int filterIndex;         // the 1-based place of that entry; index 1 is the entry for all five
  const char* suffix;      // the dialog's default suffix, without "*."
  AnswerFormat fetchedAs;  // what Generate asks the service for while this format is chosen
  SavedImage written;
};

// The save formats in the order of the save-format box. Only GIF fetches a GIF: every other format is
// fetched as PNG, and JPEG and BMP are written from the PNG answer as it is shown.
// clang-format off
inline constexpr std::array<SaveFormatEntry, 5> SaveFormats = {{
    // format            item text                                  dialog filter                         index  suffix  fetched as           written
    {SaveFormat::Png,  "PNG - Portable Network Graphics (*.png)", "Portable Network Graphics (*.png)", 2,     "png",  AnswerFormat::Png, SavedImage::PngAnswer},
    {SaveFormat::Gif,  "GIF - GIF Image (*.gif)",                 "GIF Image (*.gif)",                 3,     "gif",  AnswerFormat::Gif, SavedImage::GifAnswer},
    {SaveFormat::Jpg,  "JPG - JPEG Image File (*.jpg)",           "JPEG Image File (*.jpg)",           4,     "jpg",  AnswerFormat::Png, SavedImage::DisplayAsJpeg},
    {SaveFormat::Jpeg, "JPEG - JPEG Image File (*.jpeg)",         "JPEG Image File (*.jpeg)",          5,     "jpeg", AnswerFormat::Png, SavedImage::DisplayAsJpeg},
    {SaveFormat::Bmp,  "BMP - Bitmaps (*.bmp)",                   "Bitmaps (*.bmp)",                   6,     "bmp",  AnswerFormat::Png, SavedImage::DisplayAsBmp},
}};
// clang-format on

// The save dialog's first filter, which shows the files of all five formats.
inline constexpr char AllSaveFormatsFilter[] = "All (*.png;*.gif;*.jpg;*.jpeg;*.bmp)";

// The table's entry for format. Throws std::invalid_argument for a value that names no save format (one
// made by a cast).
constexpr const SaveFormatEntry& SaveFormatOf(SaveFormat format) {
  for (const SaveFormatEntry& entry : SaveFormats) {
    if (entry.format == format) return entry;
  }
  throw std::invalid_argument("not one of the five save formats");
}

}  // namespace base
