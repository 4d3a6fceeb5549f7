// The window's start-up, for timing from the outside: builds the window exactly as the program does (its
// first Generate included), shows it and reports the view's first paint of the answer (ReportFirstPaint.h).
//
//   bench_ui_startup SERVICE_ADDRESS [SERVICE_PROGRAM]    e.g. http://127.0.0.1:PORT/chart
//
// With SERVICE_PROGRAM, the window starts that vantile-chartd where nothing listens on the address, as the
// program starts the one beside it. Exits 0 once the image was painted, 1 when the answer showed no image.
#include <QApplication>
#include <QEvent>
#include <cstdio>

#include "bench/ui/ReportFirstPaint.h"
#include "ui/ChartSession.h"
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
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s SERVICE_ADDRESS [SERVICE_PROGRAM]\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  ui::ChartSessionSettings settings(argv[1]);
  if (argc == 3) settings.serviceProgram = QString::fromLocal8Bit(argv[2]);
  TForm1 form(settings);
  if (!form.Image1->HasImage()) return 1;
  ReportImagePaint reporter;
  form.Image1->installEventFilter(&reporter);
  form.show();
  return QApplication::exec();
}
