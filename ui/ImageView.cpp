#include "ui/ImageView.h"

#include <QPainter>
#include <QPaintEvent>
#include <cstring>

namespace ui {

namespace {

QImage ToQImage(const imaging::Bitmap& bitmap) {
  if (bitmap.Empty()) return {};
  const std::vector<std::uint32_t> pixels = imaging::OpaquePixels(bitmap);
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  if (image.isNull()) return {};  // no memory for it: show nothing rather than crash
  const std::size_t rowBytes = static_cast<std::size_t>(bitmap.Width()) * sizeof(std::uint32_t);
  for (int y = 0; y < bitmap.Height(); ++y) {
    std::memcpy(image.scanLine(y), pixels.data() + static_cast<std::size_t>(y) * bitmap.Width(), rowBytes);
  }
  return image;
}

}  // namespace

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::PictureChanged() {
  const imaging::Bitmap* bitmap = picture_.Get();
  image_ = bitmap ? ToQImage(*bitmap) : QImage();
  scaled_ = QImage();
  update();
}

QRect ImageView::FitRect(QSize picture, QSize view) {
  if (picture.isEmpty() || view.isEmpty()) return {};
  QSize shown = picture;
  if (picture.width() > view.width() || picture.height() > view.height()) {
    // Compare view.w / picture.w with view.h / picture.h without rounding.
    const qint64 byWidth = qint64{view.width()} * picture.height();
    const qint64 byHeight = qint64{view.height()} * picture.width();
    if (byWidth <= byHeight) {
      shown = QSize(view.width(), static_cast<int>(qint64{picture.height()} * view.width() / picture.width()));
    } else {
      shown = QSize(static_cast<int>(qint64{picture.width()} * view.height() / picture.height()), view.height());
    }
    shown = shown.expandedTo(QSize(1, 1));
  }
  return QRect(QPoint((view.width() - shown.width()) / 2, (view.height() - shown.height()) / 2), shown);
}

void ImageView::paintEvent(QPaintEvent*) {
  const QRect target = PictureRect();
  if (target.isEmpty()) return;
  const QImage* shown = &image_;
  if (target.size() != image_.size()) {
    if (scaled_.size() != target.size()) {
      // Smooth scaling keeps a down-scaled QR Code's modules readable, where dropping rows would tear them.
      scaled_ = image_.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    shown = &scaled_;
  }
  QPainter painter(this);
  painter.drawImage(target.topLeft(), *shown);
}

}  // namespace ui
