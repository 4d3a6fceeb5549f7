#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "imaging/Bitmap.h"

namespace ui {

// The image view: shows its picture's bitmap at natural size, centred; a bitmap larger than the view is
// scaled down to fit, keeping its proportions (sizes cut to whole pixels); it is never scaled up and always
// painted opaque. Where there is no picture the parent's background shows.
class ImageView : public QWidget {
  Q_OBJECT

 public:
  explicit ImageView(QWidget* parent = nullptr);

  // The display picture. After changing it, call PictureChanged.
  imaging::Picture& Picture() noexcept { return picture_; }
  const imaging::Picture& Picture() const noexcept { return picture_; }

  // Takes the picture's bitmap for painting and marks the view for repainting. Nothing is painted here:
  // while the window's thread is busy the view keeps showing what it showed.
  void PictureChanged();

  // Where the picture is drawn in the view's coordinates; an empty rectangle when there is nothing to draw.
  QRect PictureRect() const { return FitRect(image_.size(), size()); }

  // Places a picture of `picture` pixels in a view of `view` pixels: natural size centred when it fits, else
  // the largest whole-pixel size of the same proportions that fits, centred. Empty when either is empty.
  static QRect FitRect(QSize picture, QSize view);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  imaging::Picture picture_;
  QImage image_;   // the bitmap as painted, full size, opaque
  QImage scaled_;  // image_ at its scaled-down size; made once for every new size, not in every paint
};

}  // namespace ui
