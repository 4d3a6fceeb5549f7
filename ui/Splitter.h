#pragma once

#include <QPointF>
#include <QSplitter>
#include <QSplitterHandle>

namespace ui {

// A splitter whose bar drag Escape cancels: the line that follows the mouse goes and nothing moves.
class Splitter : public QSplitter {
  Q_OBJECT

 public:
  using QSplitter::QSplitter;

 protected:
  QSplitterHandle* createHandle() override;
};

// The bar of a Splitter. While it is dragged it watches the keyboard for Escape.
class SplitterHandle : public QSplitterHandle {
  Q_OBJECT

 public:
  using QSplitterHandle::QSplitterHandle;
  ~SplitterHandle() override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void StopWatching();

  bool dragging_ = false;
  bool cancelled_ = false;  // Escape ended the drag; the button is still down
  QPointF pressAt_;
};

}  // namespace ui
