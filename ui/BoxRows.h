#pragma once

#include <QStringList>
#include <optional>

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

// cbSaveFormat: the item texts of base::SaveFormats, in its order; row 0 (PNG) is selected at start.
QStringList SaveFormatItems();
// The save format in `row`; nothing for a row outside the box.
std::optional<base::SaveFormat> SaveFormatAt(int row);

}  // namespace ui
