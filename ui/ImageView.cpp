/*
 * A widget that paints one opaque image centred in itself and shrinks it by FitRect when it is
 * larger than the view. The shrunk copy is kept until the target size changes. The view's actions
 * are mirrored into one QMenu that it keeps for its whole life. Ctrl+C triggers the copy action,
 * and a left press on the picture followed by a move of the drag distance emits dragStarted once.
 */
#include "ui/ImageView.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace ui {

ImageView::ImageView(QWidget* parent) : QWidget(parent), menu_(new QMenu(this)) {
  setFocusPolicy(Qt::ClickFocus);
}

void ImageView::actionEvent(QActionEvent* event) {
  // The menu follows the view's actions.
  if (event->type() == QEvent::ActionAdded) {
    // A null `before` appends the action at the end, so the menu keeps the view's order of
    // actions.
    menu_->insertAction(event->before(), event->action());
  } else if (event->type() == QEvent::ActionRemoved) {
    menu_->removeAction(event->action());
  }
  QWidget::actionEvent(event);
}

void ImageView::contextMenuEvent(QContextMenuEvent* event) {
  if (menu_->actions().isEmpty()) {
    // With nothing to offer, the event is ignored so the parent may handle it.
    event->ignore();
    return;
  }
  menu_->exec(event->globalPos());
}

void ImageView::SetImage(const QImage& image) {
  // RGB32 has no alpha channel, so whatever it is given shows opaque.
  image_ = image.isNull() ? QImage() : image.convertToFormat(QImage::Format_RGB32);
  // Clearing the cache makes the next paint scale the new image.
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
    // This keeps a very thin picture visible: 1000x1 in a 100-pixel view would round to a height
    // of 0.
    shown = shown.expandedTo(QSize(1, 1));
  }
  return QRect(QPoint((view.width() - shown.width()) / 2, (view.height() - shown.height()) / 2), shown);
}

QVariant ImageView::inputMethodQuery(Qt::InputMethodQuery query) const {
  if (query != Qt::ImCursorRectangle) return QWidget::inputMethodQuery(query);
  const QRect picture = PictureRect();
  // With no picture to show, the whole view is reported instead.
  return picture.isEmpty() ? rect() : picture;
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
  if (hasFocus()) {
    // Around the image, not over it: a frame on the symbol would make it harder to read.
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // The frame sits 2 pixels outside the picture but is clipped to the view when the picture
    // fills it.
    option.rect = target.adjusted(-2, -2, 2, 2).intersected(rect());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
  }
}

void ImageView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy) && copyAction_ != nullptr) {
    // The shortcut is taken even when the action is disabled, so Ctrl+C goes nowhere else.
    if (copyAction_->isEnabled()) copyAction_->trigger();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ImageView::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // Only a press on the picture itself can start a drag.
  if (event->button() == Qt::LeftButton && PictureRect().contains(at)) pressedAt_ = at;
  QWidget::mousePressEvent(event);
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
  if (pressedAt_ && (event->buttons() & Qt::LeftButton) &&
      (event->position().toPoint() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance()) {
    // Clearing the start point makes one drag emit dragStarted only once.
    pressedAt_.reset();
    emit dragStarted();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressedAt_.reset();
  QWidget::mouseReleaseEvent(event);
}

void ImageView::focusInEvent(QFocusEvent* event) {
  update();  // the focus frame
  QWidget::focusInEvent(event);
}

void ImageView::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

}  // namespace ui
