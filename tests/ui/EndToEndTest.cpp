// The window against the real vantile-chartd on loopback: what the view shows, every saved format, and what
// Copy Image and a drag hand on must read back (with ZXing) as exactly the text typed.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "tests/service/support/DecodeQr.h"
#include "UiTestSupport.h"
#include "ui/DataEditor.h"
#include "ui/ImageView.h"
#include "ui/Unit1.h"

namespace {

// The QR Code in a PNG file as libpng and ZXing read it, with the file's pixel size.
struct ReadBack {
  // The pixel size of the decoded image. It stays empty when the data is not a PNG or cannot be
  // decoded.
  QSize size;
  // Empty when the image decoded but no QR Code was found in it.
  std::optional<QString> text;
};

// Data that lacks the PNG signature gives an empty ReadBack, so a clipboard or file holding
// another format fails the size comparison.
ReadBack ReadPngQr(const QByteArray& png) {
  if (!png.startsWith("\x89PNG")) return {};
  const servicetest::DecodedImage image = servicetest::DecodeQrImage(std::string_view(png.constData(), png.size()));
  if (!image.ok) return {};
  ReadBack read{QSize(image.width, image.height), std::nullopt};
  if (image.qrFound) read.text = QString::fromStdString(image.text);
  return read;
}

}  // namespace

class EndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void shownImageReadsAsTheText_data();
  void shownImageReadsAsTheText();
  void everySaveFormatReadsAsTheText_data();
  void everySaveFormatReadsAsTheText();
  void copiedAndDraggedChartReadsAsTheText_data();
  void copiedAndDraggedChartReadsAsTheText();
  void readBackOfTheServicesCharts_data();
  void readBackOfTheServicesCharts();

 private:
  TForm1* Window();

  // The chart service runs as a child process for the whole test case. address_ comes from its
  // first output line, and window_ is made on first use and shared by every test.
  QProcess service_;
  QString address_;
  std::unique_ptr<TForm1> window_;
};

void EndToEndTest::initTestCase() {
  service_.setProgram(QStringLiteral(VANTILE_CHARTD));
  // Port 0 lets the system choose a free port, which is why the address has to be read back from
  // the service's output.
  service_.setArguments({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
  service_.setProcessChannelMode(QProcess::SeparateChannels);
  service_.start();
  QVERIFY2(service_.waitForStarted(10'000), qPrintable(service_.errorString()));
  // Its first line says where it listens: "listening on http://127.0.0.1:PORT/chart".
  const QDeadlineTimer deadline(10'000);
  while (!service_.canReadLine() && !deadline.hasExpired()) service_.waitForReadyRead(100);
  const QString line = QString::fromUtf8(service_.readLine()).trimmed();
  const qsizetype at = line.indexOf(QStringLiteral("http://"));
  QVERIFY2(line.startsWith(QStringLiteral("listening on ")) && at >= 0, qPrintable(line));
  address_ = line.mid(at);
}

void EndToEndTest::cleanupTestCase() {
  // The window goes first, before the service it talks to is stopped.
  window_.reset();
  service_.terminate();
  // The service is asked to stop, and it is killed if it has not exited within 5 seconds.
  if (!service_.waitForFinished(5'000)) service_.kill();
}

// Every test shares the one window, so each test sets the text, size and format it relies on
// instead of trusting what the test before it left.
TForm1* EndToEndTest::Window() {
  if (!window_) {
    window_ = std::make_unique<TForm1>(address_.toStdString());
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) qWarning("the window was not exposed");
  }
  return window_.get();
}

void EndToEndTest::shownImageReadsAsTheText_data() {
  QTest::addColumn<QString>("text");  // empty: the text the window starts with
  QTest::addColumn<int>("sizeRow");
  QTest::addColumn<int>("levelRow");
  QTest::addColumn<QString>("expected");  // what the symbol carries: every line break as CR LF
  const QString german = QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC");
  // Rows run in the order they are added, and this test is the first slot, so this row sees the
  // window's start-up text before any test changes it.
  QTest::newRow("the start-up text") << QString() << 4 << 0 << "https://halvane.example/vantile\r\n";
  QTest::newRow("non-ASCII") << german << 4 << 0 << german;
  QTest::newRow("lines and marks, level H") << "one line\ntwo: a/b?c=d&e=f+g~h 50%\n" << 4 << 3
                                            << "one line\r\ntwo: a/b?c=d&e=f+g~h 50%\r\n";
  QTest::newRow("500 x 500, scaled down in the view") << "scaled down but legible" << 7 << 1
                                                      << "scaled down but legible";
  QTest::newRow("100 x 100") << "small" << 0 << 0 << "small";
}

void EndToEndTest::shownImageReadsAsTheText() {
  QFETCH(QString, text);
  QFETCH(int, sizeRow);
  QFETCH(int, levelRow);
  QFETCH(QString, expected);
  if (text.isEmpty() && !uitest::DefaultHomePage()) {
    QSKIP("built with another home page address");
  }
  TForm1* form = Window();
  if (!text.isEmpty()) form->MemoData->setPlainText(text);
  uitest::PickRow(form->cbSize, sizeRow);
  uitest::PickRow(form->cbxErrCorrLevel, levelRow);  // fetches
  QVERIFY(form->Image1->HasImage());
  // Grabs the pixels as the view shows them, so the 500 x 500 row checks the scaled-down picture
  // and not the chart itself.
  const QImage shown = form->Image1->grab().toImage();
  const std::optional<QString> read = uitest::DecodeQr(shown);
  QVERIFY2(read.has_value(), "no QR Code found in the view");
  QCOMPARE(*read, expected);
}

void EndToEndTest::everySaveFormatReadsAsTheText_data() {
  QTest::addColumn<int>("row");
  QTest::addColumn<QString>("name");
  QTest::newRow("PNG") << 0 << "qr.png";
  QTest::newRow("GIF") << 1 << "qr.gif";
  QTest::newRow("JPG") << 2 << "qr.jpg";
  QTest::newRow("JPEG") << 3 << "qr.jpeg";
  QTest::newRow("BMP") << 4 << "qr.bmp";
}

void EndToEndTest::everySaveFormatReadsAsTheText() {
  QFETCH(int, row);
  QFETCH(QString, name);
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  TForm1* form = Window();
  const QString text = QString::fromUtf8("Saved \xE2\x80\x94 K\xC3\xB6ln\n");
  form->MemoData->setPlainText(text);
  uitest::PickRow(form->cbSize, 4);
  uitest::PickRow(form->cbSaveFormat, row);  // fetches in the format the row wants
  const QString path = folder.filePath(name);
  // The driver is set up before the click, so it is ready to pick `path` when the save dialog
  // opens.
  uitest::ModalDriver driver({uitest::ChooseFile(path)});
  QTest::mouseClick(form->btnSaveImage, Qt::LeftButton);
  QVERIFY(driver.Done());
  const QImage saved(path);
  QVERIFY2(!saved.isNull(), qPrintable(path));
  // Size row 4 gives 300 x 300 in every format.
  QCOMPARE(saved.size(), QSize(300, 300));
  const std::optional<QString> read = uitest::DecodeQr(saved);
  QVERIFY2(read.has_value(), qPrintable("no QR Code found in " + path));
  // The trailing line feed that was typed is expected back as CR LF.
  QCOMPARE(*read, QString::fromUtf8("Saved \xE2\x80\x94 K\xC3\xB6ln\r\n"));
}

void EndToEndTest::copiedAndDraggedChartReadsAsTheText_data() {
  QTest::addColumn<int>("formatRow");
  QTest::addColumn<int>("sizeRow");
  // The pixel width and height that the copied and dragged PNG must have. The GIF row still has to
  // yield PNG data, and the 500 row checks that the full chart is copied and not the smaller view.
  QTest::addColumn<int>("size");
  QTest::newRow("a PNG answer at 200 x 200") << 0 << 2 << 200;
  QTest::newRow("a GIF answer at 350 x 350, copied as PNG") << 1 << 5 << 350;
  QTest::newRow("a PNG answer at 500 x 500, larger than the view") << 4 << 7 << 500;
}

void EndToEndTest::copiedAndDraggedChartReadsAsTheText() {
  QFETCH(int, formatRow);
  QFETCH(int, sizeRow);
  QFETCH(int, size);
  const QString expected = QString::fromUtf8("Copied \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC\r\nline two");
  TForm1* form = Window();
  // The window must be active for the Copy Image shortcut to reach its action.
  QApplication::setActiveWindow(form);
  QVERIFY(QTest::qWaitForWindowActive(form));
  form->MemoData->setPlainText(QString::fromUtf8("Copied \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC\nline two"));
  uitest::PickRow(form->cbSize, sizeRow);
  uitest::PickRow(form->cbSaveFormat, formatRow);  // fetches in the format the row wants
  QVERIFY(form->actCopyImage->isEnabled());

  // Clearing the clipboard first keeps an image left over from an earlier row from passing the
  // test.
  QGuiApplication::clipboard()->clear();
  form->MemoData->setFocus();
  // The shortcut goes to the editor, which has the focus, so it must trigger Copy Image even while
  // the user is typing.
  QTest::keyClick(form->MemoData, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  QVERIFY(copied != nullptr);
  const ReadBack fromClipboard = ReadPngQr(copied->data(QStringLiteral("image/png")));
  QCOMPARE(fromClipboard.size, QSize(size, size));
  QCOMPARE(fromClipboard.text, std::optional(expected));

  // Builds the drag's data without performing a drag. It must carry the PNG bytes and exactly one
  // local file holding the same chart.
  const std::unique_ptr<QMimeData> dragged = form->DragImageData();
  QVERIFY(dragged != nullptr);
  const ReadBack fromDrag = ReadPngQr(dragged->data(QStringLiteral("image/png")));
  QCOMPARE(fromDrag.size, QSize(size, size));
  QCOMPARE(fromDrag.text, std::optional(expected));
  QCOMPARE(dragged->urls().size(), 1);
  QFile file(dragged->urls().first().toLocalFile());
  QVERIFY(file.open(QIODevice::ReadOnly));
  const ReadBack fromFile = ReadPngQr(file.readAll());
  QCOMPARE(fromFile.size, QSize(size, size));
  QCOMPARE(fromFile.text, std::optional(expected));
}

void EndToEndTest::readBackOfTheServicesCharts_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("sizeRow");
  QTest::addColumn<int>("formatRow");
  QTest::addColumn<QString>("verdict");
  QTest::newRow("a typical chart, as a GIF") << QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e") << 4 << 1 << "Scans as typed.";
  QTest::newRow("1,999 characters at 300 x 300: 1-pixel modules")
      << QString(1999, u'x') << 4 << 0
      << "Scans as typed, but its modules are only 1 pixel wide: choose a larger size or a lower error correction "
         "before printing it.";
  QTest::newRow("the same at 500 x 500") << QString(1999, u'x') << 7 << 0 << "Scans as typed.";
}

void EndToEndTest::readBackOfTheServicesCharts() {
  QFETCH(QString, text);
  QFETCH(int, sizeRow);
  QFETCH(int, formatRow);
  QFETCH(QString, verdict);
  TForm1* form = Window();
  form->MemoData->setPlainText(text);
  uitest::PickRow(form->cbSize, sizeRow);
  uitest::PickRow(form->cbSaveFormat, formatRow);  // fetches
  QVERIFY(form->Image1->HasImage());
  // The verdict may be set after the chart arrives, so the label is polled until it matches or the
  // timeout ends.
  QTRY_COMPARE(form->lblReadBack->text(), verdict);
}

QTEST_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
