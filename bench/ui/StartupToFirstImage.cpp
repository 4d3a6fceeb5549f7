// The window's start-up, for timing from the outside: builds the window exactly as the program does (its
// first Generate included), shows it and reports the view's first paint of the answer (ReportFirstPaint.h).
//
//   bench_ui_startup SERVICE_ADDRESS     e.g. http://127.0.0.1:PORT/chart
//
// Exits 0 once the image was painted, 1 when the answer showed no image.
#include <QApplication>
#include <QEvent>
#include <cstdio>

#include "bench/ui/ReportFirstPaint.h"
#include "ui/ImageView.h"
#include "ui/Unit1.h"

namespace {

class ReportImagePaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && static_cast<ui::ImageView*>(watched)->HasImage()) ReportFirstPaint();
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
  if (!form.Image1->HasImage()) return 1;
  ReportImagePaint reporter;
  form.Image1->installEventFilter(&reporter);
  form.show();
  return QApplication::exec();
}
