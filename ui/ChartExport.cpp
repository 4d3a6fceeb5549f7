#include "ui/ChartExport.h"

#include <QBuffer>
#include <QClipboard>
#include <QDrag>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWidget>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "base/MemoryStream.h"
#include "imaging/WriteFileAtomically.h"
#include "ui/ChartSession.h"

namespace ui {

namespace {

constexpr int kDragPixmapSide = 96;  // the picture under the mouse while the chart is dragged

QByteArray PngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return {};
  return bytes;
}

// The one place that turns the chart shown into what leaves the window: "image/png" bytes for the programs
// that take files of a format, the image for those that take pictures, and a file for those that take files.
std::unique_ptr<QMimeData> ChartMimeData(const ShownChart& chart, const QUrl& file) {
  if (chart.png.isEmpty()) return nullptr;
  auto data = std::make_unique<QMimeData>();
  data->setData(QStringLiteral("image/png"), chart.png);
  data->setImageData(chart.image);
  if (!file.isEmpty()) data->setUrls({file});
  return data;
}

}  // namespace

ShownChart ShownChartOf(const ChartSession& session) {
  ShownChart chart;
  if (!session.HasImage()) return chart;
  chart.image = session.DisplayImage();
  if (session.ShownFormat() == base::AnswerFormat::Png && session.PngImage().HasImage()) {
    try {
      base::MemoryStream file;
      session.PngImage().SaveToStream(file);
      chart.png = QByteArray(reinterpret_cast<const char*>(file.Data()), static_cast<qsizetype>(file.Size()));
    } catch (const std::exception&) {
      // Out of memory while writing it: the image below may still fit.
    }
  }
  if (chart.png.isEmpty()) chart.png = PngOf(chart.image);
  return chart;
}

ChartExport::ChartExport() = default;
ChartExport::~ChartExport() = default;

std::unique_ptr<QMimeData> ChartExport::CopyData(const ShownChart& chart) { return ChartMimeData(chart, QUrl()); }

std::unique_ptr<QMimeData> ChartExport::DragData(const ShownChart& chart) {
  if (chart.png.isEmpty()) return nullptr;
  QUrl file;
  if (!dragFolder_ || !dragFolder_->isValid()) dragFolder_ = std::make_unique<QTemporaryDir>();
  if (dragFolder_->isValid()) {
    const QString path = dragFolder_->filePath(QStringLiteral("vantile-qr.png"));
    try {
      // Replaced, never rewritten in place: a program still reading the last drag's file reads it whole.
      imaging::WriteFileAtomically(QFile::encodeName(path).toStdString(),
                                   {reinterpret_cast<const std::uint8_t*>(chart.png.constData()),
                                    static_cast<std::size_t>(chart.png.size())});
      file = QUrl::fromLocalFile(path);
    } catch (const std::exception&) {
      // No room for the file: the drag carries the bytes alone, which most programs take as well.
    }
  }
  return ChartMimeData(chart, file);
}

void ChartExport::Copy(const ShownChart& chart) {
  if (std::unique_ptr<QMimeData> data = CopyData(chart)) QGuiApplication::clipboard()->setMimeData(data.release());
}

void ChartExport::Drag(const ShownChart& chart, QWidget* source) {
  std::unique_ptr<QMimeData> data = DragData(chart);
  if (!data) return;
  auto* drag = new QDrag(source);  // Qt deletes it when the drag is over
  drag->setPixmap(QPixmap::fromImage(
      chart.image.scaled(kDragPixmapSide, kDragPixmapSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  drag->setMimeData(data.release());
  drag->exec(Qt::CopyAction);
}

}  // namespace ui
