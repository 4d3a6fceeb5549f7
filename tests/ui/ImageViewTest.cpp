// The image view: natural size centred, scaled down to fit keeping proportions, never up, always opaque.
#include <QTest>

#include "ui/ImageView.h"

using ui::ImageView;

class ImageViewTest : public QObject {
  Q_OBJECT

 private slots:
  void fitRect_data();
  void fitRect();
  void paintsOpaqueAndScaledDown();
};

void ImageViewTest::fitRect_data() {
  QTest::addColumn<QSize>("picture");
  QTest::addColumn<QSize>("view");
  QTest::addColumn<QRect>("shown");
  QTest::newRow("500 x 500 scaled to the height") << QSize(500, 500) << QSize(373, 301) << QRect(36, 0, 301, 301);
  QTest::newRow("100 x 100 at natural size") << QSize(100, 100) << QSize(373, 301) << QRect(136, 100, 100, 100);
  QTest::newRow("exactly as high as the view") << QSize(301, 301) << QSize(373, 301) << QRect(36, 0, 301, 301);
  QTest::newRow("wide, scaled to the width") << QSize(1000, 100) << QSize(373, 301) << QRect(0, 132, 373, 37);
  QTest::newRow("tall, sizes cut to whole pixels") << QSize(100, 1000) << QSize(373, 301) << QRect(171, 0, 30, 301);
  QTest::newRow("a sliver keeps one pixel") << QSize(1000, 1) << QSize(10, 10) << QRect(0, 4, 10, 1);
  QTest::newRow("no picture") << QSize(0, 0) << QSize(373, 301) << QRect();
  QTest::newRow("no room") << QSize(300, 300) << QSize(0, 301) << QRect();
}

void ImageViewTest::fitRect() {
  QFETCH(QSize, picture);
  QFETCH(QSize, view);
  QFETCH(QRect, shown);
  QCOMPARE(ImageView::FitRect(picture, view), shown);
}

void ImageViewTest::paintsOpaqueAndScaledDown() {
  // An image whose alpha says "invisible": left half red, right half blue, 400 x 400 in a 200 x 100 view, so
  // it shows at 100 x 100 in the middle.
  ImageView view;
  view.resize(200, 100);
  QImage image(400, 400, QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, x < 200 ? qRgba(255, 0, 0, 0) : qRgba(0, 0, 255, 0));
  }
  view.SetImage(image);
  QVERIFY(view.HasImage());
  QCOMPARE(view.PictureRect(), QRect(50, 0, 100, 100));
  const QImage shown = view.grab().toImage();
  QCOMPARE(QColor(shown.pixel(60, 50)), QColor(255, 0, 0));
  QCOMPARE(QColor(shown.pixel(140, 50)), QColor(0, 0, 255));
  // Empty again: nothing is drawn.
  view.SetImage(QImage());
  QVERIFY(!view.HasImage());
  QVERIFY(view.PictureRect().isEmpty());
  QVERIFY(view.grab().toImage().pixel(60, 50) != qRgb(255, 0, 0));
}

QTEST_MAIN(ImageViewTest)
#include "ImageViewTest.moc"
