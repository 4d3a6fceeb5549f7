#pragma once

#include <QStringList>
#include <array>
#include <optional>

#include "base/AnswerFormat.h"
#include "base/ErrorCorrectionLevel.h"
#include "base/SaveFormat.h"

namespace ui {

// The rows of the window's three drop-down boxes and what each row stands for. This is the one place where
// a row number turns into a value: nothing past the window sees a row.

// cbSize: "100 x 100" to "500 x 500"; row 4, "300 x 300 (Default)", is selected at start.
QStringList SizeItems();
inline constexpr int DefaultSizeRow = 4;
// The edge length in pixels of the size in `row`; nothing for a row outside the box.
std::optional<int> ChartSizeAt(int row);

// cbxErrCorrLevel: L, M, Q and H, each with the data loss it recovers from; row 0 (L) is selected at start.
QStringList LevelItems();
// The level in `row`; nothing for a row outside the box.
std::optional<base::ErrorCorrectionLevel> LevelAt(int row);

// One row of cbSaveFormat: how the window offers the format, how the save dialog names it and what Generate
// asks the service for while it is chosen.
struct SaveFormatRow {
  base::SaveFormat format;
  const char* itemText;          // its row in the box
  const char* filter;            // its entry in the save dialog's filter list
  int filterIndex;               // the 1-based place of that entry; index 1 is the entry for all five
  const char* suffix;            // the dialog's default suffix, without "*."
  base::AnswerFormat fetchedAs;  // only GIF fetches a GIF; JPEG and BMP are written from the PNG shown
};

// cbSaveFormat's rows, in the box's order; row 0 (PNG) is selected at start.
// clang-format off
inline constexpr std::array<SaveFormatRow, 5> SaveFormatRows = {{
    // format                  item text                                  dialog filter                         index  suffix  fetched as
    {base::SaveFormat::Png,  "PNG - Portable Network Graphics (*.png)", "Portable Network Graphics (*.png)", 2,     "png",  base::AnswerFormat::Png},
    {base::SaveFormat::Gif,  "GIF - GIF Image (*.gif)",                 "GIF Image (*.gif)",                 3,     "gif",  base::AnswerFormat::Gif},
    {base::SaveFormat::Jpg,  "JPG - JPEG Image File (*.jpg)",           "JPEG Image File (*.jpg)",           4,     "jpg",  base::AnswerFormat::Png},
    {base::SaveFormat::Jpeg, "JPEG - JPEG Image File (*.jpeg)",         "JPEG Image File (*.jpeg)",          5,     "jpeg", base::AnswerFormat::Png},
    {base::SaveFormat::Bmp,  "BMP - Bitmaps (*.bmp)",                   "Bitmaps (*.bmp)",                   6,     "bmp",  base::AnswerFormat::Png},
}};
// clang-format on

// The item texts of SaveFormatRows, in its order.
QStringList SaveFormatItems();
// The row of cbSaveFormat in `row`; nothing for a row outside the box.
const SaveFormatRow* SaveFormatRowAt(int row);
// The save format in `row`; nothing for a row outside the box.
std::optional<base::SaveFormat> SaveFormatAt(int row);
// What Generate asks the service for while `row` is chosen: a GIF for the GIF row, a PNG for every other
// row and for none.
base::AnswerFormat FetchedFormatAt(int row);

}  // namespace ui
