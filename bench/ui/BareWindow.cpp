// The yardstick for the start-up benchmark: a bare Qt program, built the same way as the window, that
// shows the same kinds of widgets with text (a label, a plain text editor, two combo boxes, two buttons, an
// image) in the window's font, and reports its image's first paint. It fetches and decodes nothing: what
// the window takes beyond it is the cost of being Vantile.
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include "bench/ui/ReportFirstPaint.h"

namespace {

// A 300 x 300 image of black and white squares, painted at its natural size.
class ImageWidget : public QWidget {
 public:
  ImageWidget() : image_(300, 300, QImage::Format_RGB32) {
    for (int y = 0; y < image_.height(); ++y) {
      for (int x = 0; x < image_.width(); ++x) image_.setPixel(x, y, ((x / 12 + y / 12) % 2) ? 0xFF000000 : 0xFFFFFFFF);
    }
    setMinimumSize(image_.size());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).drawImage(0, 0, image_);
    ReportFirstPaint();
  }

 private:
  QImage image_;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  window.setFont(QFont(QStringLiteral("Tahoma"), 8));
  auto* layout = new QGridLayout(&window);
  auto* image = new ImageWidget;
  auto* editor = new QPlainTextEdit(QStringLiteral("https://halvane.example/vantile\n"));
  auto* label = new QLabel(QStringLiteral("Uses the chart service at 127.0.0.1:8707"));
  auto* sizes = new QComboBox;
  sizes->addItems({QStringLiteral("100 x 100"), QStringLiteral("300 x 300 (Default)"), QStringLiteral("500 x 500")});
  auto* formats = new QComboBox;
  formats->addItems({QStringLiteral("PNG - Portable Network Graphics (*.png)"), QStringLiteral("GIF - GIF Image (*.gif)")});
  layout->addWidget(image, 0, 0, 5, 1);
  layout->addWidget(editor, 0, 1, 1, 2);
  layout->addWidget(label, 1, 1, 1, 2);
  layout->addWidget(sizes, 2, 1);
  layout->addWidget(new QPushButton(QStringLiteral("Generate")), 2, 2);
  layout->addWidget(new QPushButton(QStringLiteral("Save Image")), 3, 1);
  layout->addWidget(formats, 3, 2);
  window.resize(707, 323);
  window.show();
  return QApplication::exec();
}
