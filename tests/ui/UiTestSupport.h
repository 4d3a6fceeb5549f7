#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "tests/support/LoopbackHttpServer.h"

class QComboBox;
class QWidget;

namespace uitest {

// Answers the modal windows that a handler opens (message boxes, the save dialog) while the handler runs
// its own event loop: each step waits for a modal window that it accepts, looks at it, acts on it through
// a queued call and is done. Polls every 10 ms and gives up after 10 s, leaving the rest of the steps undone.
class ModalDriver : public QObject {
  Q_OBJECT

 public:
  // Returns false to leave the window to a later step's turn (the window is not the kind it waits for).
  using Step = std::function<bool(QWidget* modal)>;

  explicit ModalDriver(QList<Step> steps);
  // True when every step has run.
  bool Done() const { return steps_.isEmpty(); }

 private:
  void Poll();

  QList<Step> steps_;
  QTimer timer_;
  int ticksLeft_ = 1000;
};

// What a message box showed.
struct SeenBox {
  QString title;
  QString text;
  int icon = -1;  // QMessageBox::Icon
  int buttons = 0;
  Qt::TextFormat format = Qt::AutoText;
  bool waitCursor = false;  // the wait cursor was still up while it showed
};

// A step that records the message box into `seen` and presses its OK (or, failing that, its No) button.
ModalDriver::Step CloseMessageBox(SeenBox& seen);
// A step that picks `path` in the save dialog and accepts it, as a user typing the name and pressing Save.
ModalDriver::Step ChooseFile(const QString& path);
// A step that cancels the save dialog.
ModalDriver::Step CancelDialog();

// True when the program was built with the default home page address (https://halvane.example/vantile),
// or contact address (contact@halvane.example): the tests that expect them skip themselves otherwise.
bool DefaultHomePage();
bool DefaultContact();

// Picks `row` of the box as a user does, through its drop-down list: the box announces the pick also when
// the row stays the same.
void PickRow(QComboBox* box, int row);

// A PNG file of a black-and-white image of the given size, made by Qt.
QByteArray PngFile(int width, int height);
// A GIF87a file of 1 x 1 white pixel, written out by hand (Qt writes no GIF).
QByteArray TinyGifFile();

// What a working chart service sends: a PNG of pngSize x pngSize pixels (PngFile) for a PNG request, and
// TinyGifFile for one that asks for a GIF ("&chof=gif").
testsupport::HttpReply ImageReply(const testsupport::HttpRequest& request, int pngSize = 300);

// A PNG file of the QR Code of `data` (testsupport::QrChart: libqrencode's symbol) with square modules of
// `modulePixels` and a quiet zone of `margin` modules, 1 bit a pixel as a chart service sends it.
QByteArray QrPngFile(std::string_view data, int modulePixels, int margin = 4);

// What a chart service of the test's own sends: a PNG (QrPngFile) of the QR Code of the request's chl, its
// form encoding undone, with modules of `modulePixels`.
testsupport::HttpReply QrChartReply(const testsupport::HttpRequest& request, int modulePixels = 4);

// The answer of a chart service of the test's own, which a test changes between requests: `fallback`'s
// until Set gives another handler (nullptr: `fallback`'s again). The server's handler calls it; it answers
// one request at a time, the handler chosen being called under its lock.
class SwitchableReply {
 public:
  using Handler = testsupport::LoopbackHttpServer::Handler;

  explicit SwitchableReply(Handler fallback) : fallback_(std::move(fallback)) {}
  void Set(Handler reply);
  testsupport::HttpReply operator()(const testsupport::HttpRequest& request);

 private:
  std::mutex mutex_;
  Handler fallback_;
  Handler reply_;
};

// What a service sends that answers with no image: 200 and a body of text.
testsupport::HttpReply NoImageReply();

// The targets of the requests `server` received, from its request number `first` on, in order.
QStringList TargetsSince(const testsupport::LoopbackHttpServer& server, std::size_t first);

// The image in a file's bytes as Qt's readers see it, and the format they found it in ("png", "gif", ...);
// a null image when none of them reads it.
QImage ReadImage(const QByteArray& file, QByteArray* format = nullptr);

// The text of the QR Code in the image (decoded by ZXing), or nothing when none is found.
std::optional<QString> DecodeQr(const QImage& image);

// Where a text in `root` does not show whole: a label narrower or lower than its text (a wrapping one lower
// than its lines), a button narrower than its text and a little room, a box whose field is narrower than one
// of its rows; and where a direct child of `panel` reaches out of it or over another. A line for each, none
// when every text shows whole.
QStringList TextsNotWhole(QWidget* root, QWidget* panel);

// Records the addresses handed to the desktop for a scheme while it lives.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  explicit UrlRecorder(const QString& scheme);
  ~UrlRecorder() override;
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls << url; }

 private:
  QString scheme_;
};

}  // namespace uitest
