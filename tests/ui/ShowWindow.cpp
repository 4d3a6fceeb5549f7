// The window for the tests that look at it from outside it (over AT-SPI, on a virtual screen): opens it
// against a chart service of its own on 127.0.0.1 that draws real QR Codes (uitest::QrChartReply), or the
// one at SERVICE_ADDRESS, prints "shown" once it is on the screen, and runs until it is closed.
//
//   test_ui_show_window [SERVICE_ADDRESS]
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "tests/support/LoopbackHttpServer.h"
#include "UiTestSupport.h"
#include "ui/Unit1.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  testsupport::LoopbackHttpServer service(
      [](const testsupport::HttpRequest& request) { return uitest::QrChartReply(request); });
  TForm1 form(argc > 1 ? std::string(argv[1]) : service.Url("/chart"));
  form.show();
  // What a window manager does for a new window; a bare Xvfb has none, and keys went nowhere.
  form.activateWindow();
  QTimer::singleShot(0, &form, [] {
    std::puts("shown");
    std::fflush(stdout);
  });
  return QApplication::exec();
}
