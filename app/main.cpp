#include <QApplication>
#include <QIcon>

#include "ui/Unit1.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/vantile.png")));
  QGuiApplication::setDesktopFileName(QStringLiteral(VANTILE_APP_ID));
  // The window sets Form1 itself before it builds a control, and has shown its first answer when it returns.
  new TForm1();
  Form1->show();
  const int result = QApplication::exec();
  delete Form1;
  return result;
}
