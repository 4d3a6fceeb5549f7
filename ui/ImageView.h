#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QVariant>
#include <QWidget>
#include <optional>

class QAction;
class QMenu;

namespace ui {

// The image view: shows its image at natural size, centred; an image larger than the view is scaled down to
// fit, keeping its proportions (sizes cut to whole pixels); it is never scaled up and always painted opaque.
// Where there is no image the parent's background shows.
//
// A click gives it the keyboard focus (Tab passes it by). Ctrl+C while it has the focus triggers its copy
// action, a right click (or the keyboard's context menu) opens the menu of its actions (Menu()), and a drag
// that starts on the image is announced by dragStarted: what to copy and what to drag is the window's
// business.
// Its accessible role is an image (ui/AccessibleRoles.h); its name and description are the window's.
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

  // Its context menu: its actions, in their order. One menu for the view's whole life, not one made for
  // every opening as Qt's menu of a widget's actions is: Qt 6.4's accessibility loses the items of such a
  // menu from its second opening on, and a screen reader then reads an empty menu.
  QMenu* Menu() const noexcept { return menu_; }

  // Where the image is drawn in the view's coordinates; an empty rectangle when there is nothing to draw.
  QRect PictureRect() const { return FitRect(image_.size(), size()); }

  // Where the keyboard's context menu opens (Qt asks for the text cursor): on the picture, or the view.
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  // Places a picture of `picture` pixels in a view of `view` pixels: natural size centred when it fits, else
  // the largest whole-pixel size of the same proportions that fits, centred. Empty when either is empty.
  static QRect FitRect(QSize picture, QSize view);

 signals:
  // The mouse went down on the image and moved the drag distance with the left button held.
  void dragStarted();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void actionEvent(QActionEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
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
  QMenu* menu_;
  std::optional<QPoint> pressedAt_;  // where the left button went down on the image, while it is held
};

}  // namespace ui
