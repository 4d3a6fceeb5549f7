// The window's start-up, for timing from the outside: builds the window exactly as the program does (its
// first Generate included), shows it and quits as soon as the view has painted the first answer.
//
//   bench_ui_startup SERVICE_ADDRESS     e.g. http://127.0.0.1:PORT/chart
//
// Exits 0 once the image was painted, 1 when the answer showed no image.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>

#include "ui/ImageView.h"
#include "ui/Unit1.h"

namespace {

// Quits the application right after the first paint of a view that has a picture.
class QuitAfterImagePaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !static_cast<ui::ImageView*>(watched)->PictureRect().isEmpty()) {
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return false;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SERVICE_ADDRESS\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  TForm1 form(argv[1]);
  if (form.Image1->PictureRect().isEmpty()) return 1;
  QuitAfterImagePaint quitter;
  form.Image1->installEventFilter(&quitter);
  form.show();
  return QApplication::exec();
}
