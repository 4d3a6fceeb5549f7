// The window on a 1280 x 800 screen of its own: Xvfb with Qt's X11 platform, the way a desktop shows it
// (Qt takes the screen's size and free area from the X server and applies QT_SCALE_FACTOR itself, where the
// offscreen platform only makes a screen up). ctest runs it at scale 1, at 2, and at 2 in Adwaita-Dark,
// whose boxes and buttons are taller; the scale and the style come from the environment, and whether the
// window can open as drawn (`--as-drawn`) or only narrower (`--narrower`) from the command line.
//
// There the window opens inside the screen's free area, with every control inside it and every text whole;
// where it is narrower than drawn, the image panel has given way; and at its minimum size the control panel
// is still whole.
#include <QApplication>
#include <QLabel>
#include <QFrame>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/VirtualDisplay.h"
#include "UiTestSupport.h"
#include "ui/ImageView.h"
#include "ui/Unit1.h"

namespace {

bool asDrawn = false;  // from the command line

// Where a visible descendant of `window` reaches out of it.
QStringList OutsideTheWindow(QWidget* window) {
  QStringList outside;
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisible() || widget->isWindow()) continue;
    const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
    if (!window->rect().contains(inWindow)) outside << widget->objectName() + " reaches out of the window";
  }
  return outside;
}

}  // namespace

class AnyScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup() { window_.reset(); }
  void opensInsideTheScreen();
  void theImagePanelGivesWayFirst();
  void theMinimumSizeKeepsTheControlPanelWhole();

 private:
  testsupport::LoopbackHttpServer server_{[](const testsupport::HttpRequest& request) {
    return uitest::ImageReply(request);
  }};
  std::unique_ptr<TForm1> window_;
};

void AnyScreenTest::init() {
  window_ = std::make_unique<TForm1>(server_.Url("/chart"));
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  // The read-back verdict, which takes its lines under the chart, is in (this service's charts are no
  // symbol: a long verdict), and laid out.
  QTRY_VERIFY(!window_->lblReadBack->text().isEmpty());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

void AnyScreenTest::opensInsideTheScreen() {
  const QRect free = window_->screen()->availableGeometry();
  QVERIFY2(free.contains(window_->frameGeometry()),
           qPrintable(QStringLiteral("the window's frame %1,%2 %3x%4 is not inside the screen's free %5x%6")
                          .arg(window_->frameGeometry().x())
                          .arg(window_->frameGeometry().y())
                          .arg(window_->frameGeometry().width())
                          .arg(window_->frameGeometry().height())
                          .arg(free.width())
                          .arg(free.height())));
  const QStringList problems = OutsideTheWindow(window_.get()) + uitest::TextsNotWhole(window_.get(), window_->pnlMain);
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

void AnyScreenTest::theImagePanelGivesWayFirst() {
  if (asDrawn) {
    QCOMPARE(window_->pnlImage->width(), 375);
    QCOMPARE(window_->Image1->size(), QSize(373, 301));
  } else {
    QVERIFY2(window_->pnlImage->width() < 375, qPrintable(QString::number(window_->pnlImage->width())));
    QVERIFY(window_->pnlImage->width() >= 30);
  }
  // Whole either way: no control of the panel reaches past it.
  const QStringList problems = uitest::TextsNotWhole(window_.get(), window_->pnlMain);
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

void AnyScreenTest::theMinimumSizeKeepsTheControlPanelWhole() {
  window_->resize(1, 1);
  QTRY_COMPARE(window_->size(), window_->minimumSize());
  QVERIFY(window_->screen()->availableGeometry().width() >= window_->width());
  QVERIFY(window_->screen()->availableGeometry().height() >= window_->height());
  // The image panel has given way to its narrowest, where the chart and its line squeeze as they may; the
  // control panel, and the mail line, show whole.
  QCOMPARE(window_->pnlImage->width(), 30);
  const QStringList problems = OutsideTheWindow(window_.get()) +
                               uitest::TextsNotWhole(window_->pnlMain, window_->pnlMain) +
                               uitest::TextsNotWhole(window_->pnlBottom, window_->pnlBottom);
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

int main(int argc, char* argv[]) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--as-drawn") == 0) {
      asDrawn = true;
    } else if (std::strcmp(argv[i], "--narrower") != 0) {
      rest.push_back(argv[i]);
    }
  }
  const testsupport::VirtualDisplay screen("1280x800x24", "/dev/null");
  if (!screen.Up()) {
    std::fputs("Xvfb did not start\n", stderr);
    return 1;
  }
  setenv("DISPLAY", screen.Name().c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  int count = static_cast<int>(rest.size());
  QApplication application(count, rest.data());
  AnyScreenTest test;
  return QTest::qExec(&test, count, rest.data());
}

#include "AnyScreenTest.moc"
