// The yardstick for the start-up benchmark: a bare Qt window, built the same way, that quits after its
// first paint.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

class QuitAfterPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    return false;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(707, 323);
  QuitAfterPaint quitter;
  window.installEventFilter(&quitter);
  window.show();
  return QApplication::exec();
}
