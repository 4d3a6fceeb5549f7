#pragma once

#include <QByteArray>
#include <QImage>
#include <memory>

class QMimeData;
class QTemporaryDir;
class QWidget;

namespace ui {

class ChartSession;

// The chart as it leaves the window, by the clipboard or a drag: both at the size the service sent, both
// empty when no image is shown.
struct ShownChart {
  QByteArray png;  // a PNG file: the PNG answer as the PNG holder writes it, or the shown GIF answer's bitmap
  QImage image;    // the shown bitmap, opaque
};

// The chart that `session` shows now, ready for the clipboard or a drag; empty parts when nothing is shown.
ShownChart ShownChartOf(const ChartSession& session);

// How the chart shown leaves the window: Copy Image and a drag of the image.
class ChartExport {
 public:
  ChartExport();
  ~ChartExport();  // removes the drag's folder
  ChartExport(const ChartExport&) = delete;
  ChartExport& operator=(const ChartExport&) = delete;

  // What Copy Image puts on the clipboard: "image/png" bytes of the chart at full size and the image itself.
  // Null when no image is shown.
  static std::unique_ptr<QMimeData> CopyData(const ShownChart& chart);
  // What a drag of the image carries: the same as CopyData, and the file URL of a PNG file with those bytes
  // in a folder of this process's own, which goes with this object. Null when no image is shown; without
  // the URL when the file cannot be written.
  std::unique_ptr<QMimeData> DragData(const ShownChart& chart);

  // Puts CopyData on the clipboard; does nothing when no image is shown.
  static void Copy(const ShownChart& chart);
  // Drags DragData out of `source`, under a small picture of the chart, until the user drops it; does
  // nothing when no image is shown.
  void Drag(const ShownChart& chart, QWidget* source);

 private:
  std::unique_ptr<QTemporaryDir> dragFolder_;  // made at the first drag
};

}  // namespace ui
