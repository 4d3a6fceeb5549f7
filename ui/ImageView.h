#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <optional>

class QAction;

namespace ui {

// The image view: shows its image at natural size, centred; an image larger than the view is scaled down to
// fit, keeping its proportions (sizes cut to whole pixels); it is never scaled up and always painted opaque.
// Where there is no image the parent's background shows.
//
// A click gives it the keyboard focus (Tab passes it by). Ctrl+C while it has the focus triggers its copy
// action, a right click opens the menu of its actions, and a drag that starts on the image is announced by
// dragStarted: what to copy and what to drag is the window's business.
class ImageView : public QWidget {
  Q_OBJECT

 public:
  explicit ImageView(QWidget* parent = nullptr);

  // Shows `image` (a null image shows nothing) and marks the view for repainting. Nothing is painted here:
  // while the window's thread is busy the view keeps showing what it showed.
  void SetImage(const QImage& image);
  bool HasImage() const noexcept { return !image_.isNull(); }

  // What Ctrl+C triggers while the view has the focus (a disabled action is not triggered); none at first.
  void SetCopyAction(QAction* action) { copyAction_ = action; }

  // Where the image is drawn in the view's coordinates; an empty rectangle when there is nothing to draw.
  QRect PictureRect() const { return FitRect(image_.size(), size()); }

  // Places a picture of `picture` pixels in a view of `view` pixels: natural size centred when it fits, else
  // the largest whole-pixel size of the same proportions that fits, centred. Empty when either is empty.
  static QRect FitRect(QSize picture, QSize view);

 signals:
  // The mouse went down on the image and moved the drag distance with the left button held.
  void dragStarted();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QImage image_;   // full size, opaque
  QImage scaled_;  // image_ at its scaled-down size; made once for every new size, not in every paint
  QAction* copyAction_ = nullptr;
  std::optional<QPoint> pressedAt_;  // where the left button went down on the image, while it is held
};

}  // namespace ui
