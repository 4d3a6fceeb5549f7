#include "ui/Splitter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace ui {

QSplitterHandle* Splitter::createHandle() { return new SplitterHandle(orientation(), this); }

SplitterHandle::~SplitterHandle() { StopWatching(); }

void SplitterHandle::StopWatching() {
  if (dragging_) QCoreApplication::instance()->removeEventFilter(this);
  dragging_ = false;
}

void SplitterHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    StopWatching();
    pressAt_ = event->position();
    cancelled_ = false;
    dragging_ = true;
    // The keyboard focus stays where it was, so Escape is caught on its way there.
    QCoreApplication::instance()->installEventFilter(this);
  }
  QSplitterHandle::mousePressEvent(event);
}

void SplitterHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!cancelled_) QSplitterHandle::mouseMoveEvent(event);
}

void SplitterHandle::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    StopWatching();
    if (cancelled_) {
      cancelled_ = false;
      return;
    }
  }
  QSplitterHandle::mouseReleaseEvent(event);
}

bool SplitterHandle::eventFilter(QObject* watched, QEvent* event) {
  if (dragging_ && !cancelled_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Ending the drag at the bar's present place drops the line and leaves the panels as they were. The bar
    // stands right after the panel before it (its own widget reaches a little further on either side).
    const QWidget* before = splitter()->widget(splitter()->indexOf(this) - 1);
    const bool across = orientation() == Qt::Horizontal;
    QPoint at = mapTo(splitter(), pressAt_.toPoint());
    if (before != nullptr) {
      const QRect g = before->geometry();
      const int offset = across ? pressAt_.toPoint().x() : pressAt_.toPoint().y();
      (across ? at.rx() : at.ry()) = (across ? g.right() : g.bottom()) + 1 + offset;
    }
    const QPoint global = splitter()->mapToGlobal(at);
    QMouseEvent back(QEvent::MouseButtonRelease, mapFromGlobal(global), global, Qt::LeftButton, Qt::NoButton,
                     Qt::NoModifier);
    QSplitterHandle::mouseReleaseEvent(&back);
    cancelled_ = true;
    return true;
  }
  return QSplitterHandle::eventFilter(watched, event);
}

}  // namespace ui
