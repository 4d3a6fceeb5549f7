#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>
#include <cstdint>

#include "imaging/Bitmap.h"

namespace ui {

// The colour that fills a transparent GIF without a colour table of its own: the base colour of `widget`'s
// palette, the one behind the chart in the window. The main window and the batch window take it alike.
inline imaging::Rgb WindowColour(const QWidget& widget) {
  const QColor base = widget.palette().color(QPalette::Base);
  return {static_cast<std::uint8_t>(base.red()), static_cast<std::uint8_t>(base.green()),
          static_cast<std::uint8_t>(base.blue())};
}

}  // namespace ui
