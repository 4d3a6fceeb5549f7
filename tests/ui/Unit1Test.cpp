// The main window against a recording loopback server: its layout, the wiring of its controls, keys and
// actions to the chart session and the requests they send, the message boxes, the save dialog, the clipboard
// and the drag, the splitter and the mail link. What the session itself does is ChartSessionTest's.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <mutex>

#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/SilentSocket.h"
#include "UiTestSupport.h"
#include "ui/ChartSession.h"
#include "ui/DataEditor.h"
#include "ui/ImageView.h"
#include "ui/LocalChartService.h"
#include "ui/Splitter.h"
#include "ui/Unit1.h"

using testsupport::HttpReply;
using testsupport::HttpRequest;

namespace {

// The default home page address, encoded as the request carries it with its line break.
constexpr char kHomeChl[] = "https%3A%2F%2Fhalvane.example%2Fvantile%0D%0A";
constexpr char kDefaultContact[] = "contact@halvane.example";
// What the message boxes of this test program are titled: its file name, test_ui_unit1, as a title.
constexpr char kTitle[] = "Test_ui_unit1";


QString Target(int size, const char* level, const QString& chl, bool gif = false) {
  return QStringLiteral("/chart?chs=%1x%1&cht=qr&chld=%2&chl=%3%4")
      .arg(size)
      .arg(QLatin1String(level), chl, gif ? QStringLiteral("&chof=gif") : QString());
}

// The image in a file's bytes as Qt reads it, in 32-bit RGB; a null image when Qt reads none.
QImage ReadRgb(const QByteArray& file) { return uitest::ReadImage(file).convertToFormat(QImage::Format_RGB32); }

// The width of the shown image; -1 when none is shown.
int ShownWidth(TForm1* form) {
  const QImage shown = form->Session().DisplayImage();
  return shown.isNull() ? -1 : shown.width();
}

// Drags Splitter1's handle so that its left edge lands on x (splitter coordinates), as the mouse does.
void DragHandle(QSplitter* splitter, int x, bool escape = false) {
  QWidget* handle = splitter->handle(1);
  const QPoint grip(1, handle->height() / 2);
  const QPoint target = splitter->mapToGlobal(QPoint(x + 1, grip.y()));
  QMouseEvent press(QEvent::MouseButtonPress, grip, handle->mapToGlobal(grip), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(handle, &press);
  QMouseEvent move(QEvent::MouseMove, handle->mapFromGlobal(target), target, Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(handle, &move);
  if (escape) QTest::keyClick(splitter->window()->focusWidget(), Qt::Key_Escape);
  QMouseEvent release(QEvent::MouseButtonRelease, handle->mapFromGlobal(target), target, Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(handle, &release);
}

QList<QWidget*> TabCycle(QWidget* start) {
  QList<QWidget*> cycle;
  QWidget* widget = start;
  for (int guard = 0; guard < 1000; ++guard) {
    if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled()) cycle << widget;
    widget = widget->nextInFocusChain();
    if (widget == start) break;
  }
  return cycle;
}

}  // namespace

class Unit1Test : public QObject {
  Q_OBJECT

 public:
  Unit1Test()
      : server_([this](const HttpRequest& request) {
          {
            std::lock_guard lock(mutex_);
            // The window's thread waits for this answer, so its cursor stack holds still while it is read.
            const QCursor* cursor = QGuiApplication::overrideCursor();
            cursorDuringRequest_ = cursor ? cursor->shape() : -1;
          }
          return reply_(request);
        }) {}

 private slots:
  void init() { reply_.Set(nullptr); }
  void cleanup() { window_.reset(); }

  void layout_data();
  void layout();
  void textsShownWholeWithoutOverlap_data();
  void textsShownWholeWithoutOverlap();
  void widerWindowWidensOnlyTheImagePanel();
  void splitter_data();
  void splitter();
  void tabOrderAndFocus();
  void counter_data();
  void counter();
  void counterKeepsTheRoomOfItsBlanks();
  void keys_data();
  void keys();
  void startupSendsTheDefaultRequest();
  void handlers_data();
  void handlers();
  void errorAnswerShowsTheReaderText_data();
  void errorAnswerShowsTheReaderText();
  void emptyAnswerShowsNothing();
  void unreachableServiceIsNamed_data();
  void unreachableServiceIsNamed();
  void saveDialogFollowsTheSaveFormat_data();
  void saveDialogFollowsTheSaveFormat();
  void overwriteIsConfirmed();
  void failedSaveShowsTheErrorBox();
  void contactLinkOpensTheMailAddress();
  void copyImage_data();
  void copyImage();
  void nothingToCopyOrDragWithoutAnImage();
  void dragCarriesTheChartAndAPrivateFile();

 private:
  TForm1* OpenWindow() {
    window_ = std::make_unique<TForm1>(server_.Url("/chart"));
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) qWarning("the window was not exposed");
    return window_.get();
  }
  // The window, shown and active, so that its shortcuts work.
  TForm1* OpenActiveWindow() {
    TForm1* form = OpenWindow();
    QApplication::setActiveWindow(form);
    if (!QTest::qWaitForWindowActive(form)) qWarning("the window did not become active");
    return form;
  }
  QStringList TargetsSince(std::size_t first) const { return uitest::TargetsSince(server_, first); }

  uitest::SwitchableReply reply_{[](const HttpRequest& request) { return uitest::ImageReply(request); }};
  std::mutex mutex_;  // over cursorDuringRequest_
  int cursorDuringRequest_ = -1;  // the override cursor's shape while the last request was served
  testsupport::LoopbackHttpServer server_;
  std::unique_ptr<TForm1> window_;
};

void Unit1Test::layout_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("kind");
  // "" placed, "label" placed and sized to its text, "service" sized to its text and ending where it was placed,
  // "moves" may move right
  QTest::addColumn<QString>("align");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("items");
  QTest::addColumn<int>("row");
  QTest::addColumn<int>("tab");

  // The build's default home page, one line of 31 characters and its line break, sent as CR LF: 33 of 2000.
  const QString home = QStringLiteral("https://halvane.example/vantile\n");
  const QString counter = QStringLiteral("1967 characters left   ");
  const QStringList none;
  // clang-format off
  QTest::newRow("Splitter1") << "Splitter1" << "ui::Splitter" << "handle" << QRect(375, 0, 3, 303) << "" << none << -1 << -1;
  QTest::newRow("pnlMain") << "pnlMain" << "QFrame" << "right" << QRect(378, 0, 329, 303) << "" << none << -1 << -1;
  QTest::newRow("pnlImage") << "pnlImage" << "QFrame" << "" << QRect(0, 0, 375, 303) << "" << none << -1 << -1;
  QTest::newRow("pnlBottom") << "pnlBottom" << "QLabel" << "bottom" << QRect(0, 303, 707, 20)
                             << kDefaultContact << none << -1 << -1;
  QTest::newRow("Image1") << "Image1" << "ui::ImageView" << "" << QRect(1, 1, 373, 301) << "" << none << -1 << -1;
  // Not in the drawing: the read-back check's line, under the chart across the image panel, at least a line.
  QTest::newRow("lblReadBack") << "lblReadBack" << "QLabel" << "line" << QRect(1, 302, 373, 13) << "" << none << -1 << -1;
  QTest::newRow("Label3") << "Label3" << "QLabel" << "label" << QRect(17, 176, 79, 13) << "Error correction:" << none << -1 << -1;
  QTest::newRow("lblLLeft") << "lblLLeft" << "QLabel" << "top" << QRect(1, 1, 327, 13) << counter << none << -1 << -1;
  QTest::newRow("Label1") << "Label1" << "QLabel" << "service" << QRect(196, 128, 116, 13)
                          << QStringLiteral("Uses the chart service at 127.0.0.1:%1").arg(server_.Port()) << none << -1 << -1;
  QTest::newRow("Label2") << "Label2" << "QLabel" << "label" << QRect(17, 130, 23, 13) << "Size:" << none << -1 << -1;
  QTest::newRow("Label4") << "Label4" << "QLabel" << "bottom" << QRect(1, 289, 327, 13)
                          << "QR Code is registered trademark of DENSO WAVE INCORPORATED" << none << -1 << -1;
  QTest::newRow("BtnGenerate") << "BtnGenerate" << "QPushButton" << "moves" << QRect(246, 147, 71, 25) << "Generate" << none << -1 << 0;
  QTest::newRow("cbxErrCorrLevel") << "cbxErrCorrLevel" << "QComboBox" << "" << QRect(18, 195, 303, 21) << ""
      << QStringList{"L  - Allows recovery of up to 7% data loss (Default)", "M - Allows recovery of up to 15% data loss",
                     "Q - Allows recovery of up to 25% data loss", "H - Allows recovery of up to 30% data loss"}
      << 0 << 1;
  QTest::newRow("MemoData") << "MemoData" << "ui::DataEditor" << "top" << QRect(1, 14, 327, 105) << home << none << -1 << 2;
  QTest::newRow("btnSaveImage") << "btnSaveImage" << "QPushButton" << "" << QRect(16, 237, 75, 23) << "Save Image" << none << -1 << 3;
  QTest::newRow("cbSaveFormat") << "cbSaveFormat" << "QComboBox" << "moves" << QRect(97, 238, 224, 21) << ""
      << QStringList{"PNG - Portable Network Graphics (*.png)", "GIF - GIF Image (*.gif)", "JPG - JPEG Image File (*.jpg)",
                     "JPEG - JPEG Image File (*.jpeg)", "BMP - Bitmaps (*.bmp)"}
      << 0 << 4;
  QTest::newRow("cbSize") << "cbSize" << "QComboBox" << "" << QRect(14, 149, 121, 21) << ""
      << QStringList{"100 x 100", "150 x 150", "200 x 200", "250 x 250", "300 x 300 (Default)", "350 x 350",
                     "400 x 400", "500 x 500"}
      << 4 << 5;
  // clang-format on
}

void Unit1Test::layout() {
  QFETCH(QString, name);
  QFETCH(QString, kind);
  QFETCH(QString, align);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);
  QFETCH(QStringList, items);
  QFETCH(int, row);
  QFETCH(int, tab);

  if ((!uitest::DefaultHomePage() && (name == "MemoData" || name == "lblLLeft")) ||
      (!uitest::DefaultContact() && name == "pnlBottom")) {
    QSKIP("built with another home page or contact address");
  }
  TForm1* form = window_ ? window_.get() : OpenWindow();
  auto* widget = form->findChild<QWidget*>(name);
  QVERIFY2(widget != nullptr, qPrintable(name));
  QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), kind);
  // The panels beside each other are as drawn, and taller by the read-back line under the chart.
  const int line = form->lblReadBack->height();
  if (name == "Splitter1" || name == "pnlMain" || name == "pnlImage") geometry.setHeight(geometry.height() + line);

  // Where the design's text fits, the design's place and size; where the wider face needs more, more.
  // The splitter's bar is the gap between the panels (its handle widget reaches a little further, to be
  // easier to catch).
  const QRect actual = align == "handle" ? QRect(QPoint(form->pnlImage->geometry().right() + 1, 0),
                                                 QPoint(form->pnlMain->x() - 1, form->Splitter1->height() - 1))
                                         : widget->geometry();
  const QWidget* parent = widget->parentWidget();
  if (align == "handle" || align == "") {
    QCOMPARE(actual.topLeft(), geometry.topLeft());
    if (align == "handle" || kind == "QFrame" || kind == "ui::ImageView") {
      QCOMPARE(actual.size(), geometry.size());
    } else {
      QVERIFY(actual.width() >= geometry.width() && actual.height() >= geometry.height());
    }
  } else if (align == "moves") {
    QCOMPARE(actual.y(), geometry.y());
    QVERIFY(actual.x() >= geometry.x());
    QVERIFY(actual.width() >= geometry.width() && actual.height() >= geometry.height());
  } else if (align == "label") {
    QCOMPARE(actual.topLeft(), geometry.topLeft());
    QCOMPARE(actual.size(), widget->sizeHint());
  } else if (align == "service") {
    QCOMPARE(actual.y(), geometry.y());
    QCOMPARE(actual.right(), geometry.right());
    QCOMPARE(actual.size(), widget->sizeHint());
  } else if (align == "right") {
    QCOMPARE(actual.topLeft(), geometry.topLeft());
    QCOMPARE(actual.height(), geometry.height());
    QVERIFY(actual.width() >= geometry.width());
    QCOMPARE(actual.right(), form->width() - 1);
  } else if (align == "top") {
    const QRect counterLine = form->lblLLeft->geometry();
    QCOMPARE(actual.x(), 1);
    QCOMPARE(actual.y(), name == "lblLLeft" ? 1 : counterLine.bottom() + 1);
    QCOMPARE(actual.width(), parent->width() - 2);
    if (name == "lblLLeft") {
      QVERIFY(actual.height() >= geometry.height());
    } else {
      QCOMPARE(actual.height(), geometry.height());
    }
  } else if (align == "line") {
    QCOMPARE(actual.topLeft(), geometry.topLeft());
    QCOMPARE(actual.width(), geometry.width());
    QVERIFY(actual.height() >= QFontMetrics(widget->font()).height());
    QCOMPARE(actual.bottom(), parent->height() - 2);
  } else if (align == "bottom") {
    const int inset = name == "pnlBottom" ? 0 : 1;
    QCOMPARE(actual.x(), inset);
    QCOMPARE(actual.bottom(), parent->height() - 1 - inset);
    QCOMPARE(actual.width(), parent->width() - 2 * inset);
    if (name == "pnlBottom") {
      QCOMPARE(actual.height(), geometry.height());
    } else {
      QVERIFY(actual.height() >= geometry.height());
    }
  }

  if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (name != "lblReadBack") QCOMPARE(label->text(), text);  // the verdict is the read-back tests' own
    QCOMPARE(label->textFormat(), Qt::PlainText);
    if (name == "Label1") QCOMPARE(label->toolTip(), QString::fromStdString(server_.Url("/chart")));
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    QCOMPARE(button->text(), text);
    // Enter presses a button while it has the focus (Qt then draws it as the default); none is the default
    // otherwise.
    QVERIFY(button->autoDefault());
    if (!button->hasFocus()) QVERIFY(!button->isDefault());
  } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
    QStringList shown;
    for (int i = 0; i < box->count(); ++i) shown << box->itemText(i);
    QCOMPARE(shown, items);
    QCOMPARE(box->currentIndex(), row);
    QVERIFY(!box->isEditable());
  } else if (auto* editor = qobject_cast<ui::DataEditor*>(widget)) {
    QCOMPARE(editor->toPlainText(), text);
    QVERIFY(editor->tabChangesFocus());
    QCOMPARE(editor->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(editor->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(editor->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  }
  if (auto* frame = qobject_cast<QFrame*>(widget); frame && (kind == "QFrame" || name == "pnlBottom")) {
    QCOMPARE(frame->frameShape(), QFrame::Panel);
    QCOMPARE(frame->frameShadow(), QFrame::Raised);
    QCOMPARE(frame->lineWidth(), 1);
  }
  QCOMPARE(TabCycle(form->BtnGenerate).indexOf(widget), tab);
}

void Unit1Test::textsShownWholeWithoutOverlap_data() {
  QTest::addColumn<QString>("face");  // what stands in for Tahoma; empty: the system's own choice
  QTest::newRow("the system's stand-in") << QString();
  QTest::newRow("a wide face") << "DejaVu Sans Mono";
  QTest::newRow("a serif face") << "DejaVu Serif";
}

void Unit1Test::textsShownWholeWithoutOverlap() {
  QFETCH(QString, face);
  const QStringList substitutes = QFont::substitutes(QStringLiteral("Tahoma"));
  QFont::removeSubstitutions(QStringLiteral("Tahoma"));
  if (!face.isEmpty()) QFont::insertSubstitution(QStringLiteral("Tahoma"), face);
  const auto restore = qScopeGuard([&] {
    QFont::removeSubstitutions(QStringLiteral("Tahoma"));
    QFont::insertSubstitutions(QStringLiteral("Tahoma"), substitutes);
  });
  TForm1* form = OpenWindow();
  if (!face.isEmpty() && QFontInfo(form->font()).family() != face) QSKIP("that face is not installed");
  const QStringList problems = uitest::TextsNotWhole(form, form->pnlMain);
  QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
}

void Unit1Test::widerWindowWidensOnlyTheImagePanel() {
  TForm1* form = OpenWindow();
  const int imageWidth = form->pnlImage->width();
  const int panelWidth = form->pnlMain->width();
  form->resize(form->width() + 150, form->height() + 40);
  QTRY_COMPARE(form->pnlImage->width(), imageWidth + 150);
  QCOMPARE(form->pnlMain->width(), panelWidth);
  QCOMPARE(form->pnlBottom->height(), 20);
  QCOMPARE(form->pnlBottom->geometry().bottom(), form->height() - 1);
  QCOMPARE(form->Label4->geometry().bottom(), form->pnlMain->height() - 2);
  QCOMPARE(form->Image1->size(), form->pnlImage->size() - QSize(2, 2 + form->lblReadBack->height()));
}

void Unit1Test::splitter_data() {
  QTest::addColumn<QList<int>>("panelWidths");  // dragged so that pnlMain would get these widths, in turn
  QTest::addColumn<bool>("escape");             // Escape pressed during the last drag
  QTest::addColumn<int>("expected");            // pnlMain's width at the end; negative: pnlImage's
  QTest::newRow("narrower") << QList<int>{200} << false << 200;
  QTest::newRow("31 px stays") << QList<int>{31} << false << 31;
  QTest::newRow("30 px collapses") << QList<int>{30} << false << 0;
  QTest::newRow("10 px collapses") << QList<int>{10} << false << 0;
  QTest::newRow("collapsed, dragged out again") << QList<int>{10, 250} << false << 250;
  QTest::newRow("image panel keeps 30 px") << QList<int>{5000} << false << -30;
  QTest::newRow("Escape cancels the drag") << QList<int>{200, 100} << true << 200;
}

void Unit1Test::splitter() {
  QFETCH(QList<int>, panelWidths);
  QFETCH(bool, escape);
  QFETCH(int, expected);
  TForm1* form = OpenWindow();
  QVERIFY(!form->Splitter1->opaqueResize());
  QCOMPARE(form->Splitter1->handleWidth(), 3);
  for (qsizetype i = 0; i < panelWidths.size(); ++i) {
    DragHandle(form->Splitter1, form->Splitter1->width() - 3 - panelWidths[i], escape && i + 1 == panelWidths.size());
  }
  QApplication::processEvents();
  if (expected >= 0) {
    QCOMPARE(form->pnlMain->width(), expected);
  } else {
    QCOMPARE(form->pnlImage->width(), -expected);
  }
}

void Unit1Test::tabOrderAndFocus() {
  TForm1* form = OpenWindow();
  QApplication::setActiveWindow(form);
  QVERIFY(QTest::qWaitForWindowActive(form));
  QCOMPARE(QApplication::focusWidget(), form->BtnGenerate);
  const QList<QWidget*> order = {form->cbxErrCorrLevel, form->MemoData, form->btnSaveImage,
                                 form->cbSaveFormat, form->cbSize, form->BtnGenerate};
  for (QWidget* next : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), next);
  }
}

void Unit1Test::counter_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("shown");
  QTest::newRow("empty") << "" << "2000 characters left   ";
  QTest::newRow("full") << QString(2000, u'x') << "0 characters left   ";
  QTest::newRow("a line break counts 2") << "ab\ncd" << "1994 characters left   ";
  QTest::newRow("a surrogate pair counts 2") << QString::fromUtf8("\xF0\x9F\x98\x80") << "1998 characters left   ";
}

void Unit1Test::counter() {
  QFETCH(QString, text);
  QFETCH(QString, shown);
  TForm1* form = OpenWindow();
  if (uitest::DefaultHomePage()) QCOMPARE(form->lblLLeft->text(), QStringLiteral("1967 characters left   "));
  form->MemoData->setPlainText(text);
  QCOMPARE(form->lblLLeft->text(), shown);
}

void Unit1Test::startupSendsTheDefaultRequest() {
  if (!uitest::DefaultHomePage()) QSKIP("built with another home page address");
  const std::size_t before = server_.Requests().size();
  TForm1* form = OpenWindow();
  QCOMPARE(TargetsSince(before), QStringList{Target(300, "L", kHomeChl)});
  QCOMPARE(form->Session().ChartSize(), 300);
  {
    std::lock_guard lock(mutex_);
    QCOMPARE(cursorDuringRequest_, static_cast<int>(Qt::WaitCursor));
  }
  QCOMPARE(form->windowTitle(), QStringLiteral("Vantile - Halvane Software"));
  QCOMPARE(form->Session().DisplayImage().size(), QSize(300, 300));
  QVERIFY(form->Image1->HasImage());
  QVERIFY(form->actCopyImage->isEnabled());
  QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void Unit1Test::handlers_data() {
  QTest::addColumn<QStringList>("script");     // "pick <box> <row>", "click <button>", "text <editor text>"
  QTest::addColumn<QStringList>("requests");   // what the script sends, in order
  QTest::addColumn<int>("shownWidth");         // the width of the picture shown at the end
  const QString home = kHomeChl;
  QTest::newRow("Generate") << QStringList{"click BtnGenerate"} << QStringList{Target(300, "L", home)} << 300;
  QTest::newRow("a size change waits for the next Generate")
      << QStringList{"pick cbSize 7", "pick cbSize 0", "click BtnGenerate"} << QStringList{Target(100, "L", home)}
      << 300;
  QTest::newRow("a level change fetches") << QStringList{"pick cbxErrCorrLevel 2"} << QStringList{Target(300, "Q", home)}
                                          << 300;
  QTest::newRow("the same level picked again fetches")
      << QStringList{"pick cbxErrCorrLevel 0"} << QStringList{Target(300, "L", home)} << 300;
  QTest::newRow("GIF fetches a GIF") << QStringList{"pick cbSaveFormat 1"} << QStringList{Target(300, "L", home, true)}
                                     << 1;
  QTest::newRow("GIF picked again fetches again")
      << QStringList{"pick cbSaveFormat 1", "pick cbSaveFormat 1"}
      << QStringList{Target(300, "L", home, true), Target(300, "L", home, true)} << 1;
  QTest::newRow("JPG after GIF fetches a PNG")
      << QStringList{"pick cbSaveFormat 1", "pick cbSaveFormat 2"}
      << QStringList{Target(300, "L", home, true), Target(300, "L", home)} << 300;
  QTest::newRow("BMP keeps the level") << QStringList{"pick cbxErrCorrLevel 3", "pick cbSaveFormat 4"}
                                       << QStringList{Target(300, "H", home), Target(300, "H", home)} << 300;
  QTest::newRow("an empty editor still asks") << QStringList{"text ", "click BtnGenerate"}
                                              << QStringList{Target(300, "L", "")} << 300;
  QTest::newRow("the text goes out encoded") << QStringList{"text a b~", "click BtnGenerate"}
                                          << QStringList{Target(300, "L", "a+b%7E")} << 300;
}

void Unit1Test::handlers() {
  if (!uitest::DefaultHomePage()) QSKIP("built with another home page address");
  QFETCH(QStringList, script);
  QFETCH(QStringList, requests);
  QFETCH(int, shownWidth);
  TForm1* form = OpenWindow();
  const std::size_t before = server_.Requests().size();
  for (const QString& step : script) {
    const QString verb = step.section(u' ', 0, 0);
    const QString what = step.section(u' ', 1, 1);
    if (verb == "pick") {
      uitest::PickRow(form->findChild<QComboBox*>(what), step.section(u' ', 2, 2).toInt());
    } else if (verb == "click") {
      QTest::mouseClick(form->findChild<QPushButton*>(what), Qt::LeftButton);
    } else if (verb == "text") {
      form->MemoData->setPlainText(step.mid(5));
    }
  }
  QCOMPARE(TargetsSince(before), requests);
  QCOMPARE(ShownWidth(form), shownWidth);
  QCOMPARE(form->Image1->PictureRect().width(), shownWidth);
  QCOMPARE(QApplication::overrideCursor(), nullptr);
}

void Unit1Test::errorAnswerShowsTheReaderText_data() {
  QTest::addColumn<bool>("atStartup");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QString>("expected");
  QTest::newRow("at start-up, before the window shows")
      << true << QByteArray("chs: 0x0 is too small\n")
      << "Not a PNG image (invalid signature). The service answered: chs: 0x0 is too small";
  QTest::newRow("on Generate, markup stays text")
      << false << QByteArray("<b>Bad</b> request <a href=x>here</a>")
      << "Not a PNG image (invalid signature). The service answered: <b>Bad</b> request <a href=x>here</a>";
  QTest::newRow("a PNG cut short") << false << uitest::PngFile(300, 300).left(100)
                                   << "The PNG image is damaged: the file ends inside chunk IDAT.";
}

void Unit1Test::errorAnswerShowsTheReaderText() {
  QFETCH(bool, atStartup);
  QFETCH(QByteArray, body);
  QFETCH(QString, expected);
  const auto fail = [body](const HttpRequest&) {
    HttpReply reply;
    reply.status = 400;
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    reply.body = body.toStdString();
    return reply;
  };
  if (atStartup) reply_.Set(fail);
  uitest::SeenBox seen;
  uitest::ModalDriver driver({uitest::CloseMessageBox(seen)});
  TForm1* form = nullptr;
  if (atStartup) {
    // The box shows, and is closed, while the window is being made: before it can appear.
    window_ = std::make_unique<TForm1>(server_.Url("/chart"));
    form = window_.get();
    QVERIFY(driver.Done());
    QVERIFY(!form->isVisible());
  } else {
    form = OpenWindow();
    reply_.Set(fail);
    QTest::mouseClick(form->BtnGenerate, Qt::LeftButton);
    QVERIFY(driver.Done());
  }
  QCOMPARE(seen.text, expected);
  QCOMPARE(seen.title, QString::fromLatin1(kTitle));
  QCOMPARE(seen.icon, static_cast<int>(QMessageBox::NoIcon));
  QCOMPARE(seen.buttons, static_cast<int>(QMessageBox::Ok));
  QCOMPARE(seen.format, Qt::PlainText);
  QVERIFY(!seen.waitCursor);
  QVERIFY(!form->Session().HasImage());
  QVERIFY(form->Image1->PictureRect().isEmpty());
  QVERIFY(!form->actCopyImage->isEnabled());
}

void Unit1Test::emptyAnswerShowsNothing() {
  TForm1* form = OpenWindow();
  QVERIFY(form->Session().HasImage());
  reply_.Set([](const HttpRequest&) { return HttpReply{}; });
  uitest::SeenBox seen;
  uitest::ModalDriver driver({uitest::CloseMessageBox(seen)});
  QTest::mouseClick(form->BtnGenerate, Qt::LeftButton);
  QVERIFY(!driver.Done());  // a box would have come, and been closed, within the click
  QVERIFY(!form->Session().HasImage());
  QVERIFY(form->Image1->PictureRect().isEmpty());
  QVERIFY(!form->actCopyImage->isEnabled());
}

void Unit1Test::unreachableServiceIsNamed_data() {
  QTest::addColumn<QString>("where");    // "refused", "no such host", "stall", "password"
  QTest::addColumn<QString>("message");  // a pattern of the whole text; PORT stands for the port asked
  const QString refused = QStringLiteral(
      "Failed to connect to 127\\.0\\.0\\.1 port PORT after \\d+ ms: Couldn't connect to server");
  QTest::newRow("nothing listens on the loopback port: how to start it")
      << "refused"
      << "Cannot reach the chart service at http://127\\.0\\.0\\.1:PORT/chart: " + refused +
             "\nTo start it, run \"vantile-chartd --listen 127\\.0\\.0\\.1:PORT\"\\.";
  QTest::newRow("a host that does not resolve")
      << "no such host"
      << "Cannot reach the chart service at http://vantile-chart\\.invalid:8707/chart: "
         "(Could not resolve host: vantile-chart\\.invalid|Resolving timed out after \\d+ milliseconds)";
  QTest::newRow("a stall past the time-out: something listens, so no word of starting it")
      << "stall" << "Cannot reach the chart service at http://127\\.0\\.0\\.1:PORT/chart: No data arrived for 300 ms";
  QTest::newRow("the password in the address is not shown")
      << "password" << "Cannot reach the chart service at http://vantile@127\\.0\\.0\\.1:PORT/chart: " + refused;
}

// The window, built against a service it cannot reach and with no vantile-chartd beside it to start, says so
// in Generate's box: at start-up before the window shows, and on every Generate after.
void Unit1Test::unreachableServiceIsNamed() {
  QFETCH(QString, where);
  QFETCH(QString, message);
  QVERIFY(!QFile::exists(ui::ServiceProgramBesideThisProgram()));
  const testsupport::SilentSocket socket(where == "stall");  // refuses, or takes connections and stays silent
  ui::ChartSessionSettings settings(socket.Address("http", "/chart"));
  if (where == "no such host") settings.serviceAddress = "http://vantile-chart.invalid:8707/chart";
  if (where == "password") {
    settings.serviceAddress = "http://vantile:secret@127.0.0.1:" + std::to_string(socket.Port()) + "/chart";
  }
  settings.limits.connectTimeout = std::chrono::seconds(10);
  settings.limits.stallTimeout = std::chrono::milliseconds(300);
  const QRegularExpression expected(QRegularExpression::anchoredPattern(
      QString(message).replace(QStringLiteral("PORT"), QString::number(socket.Port()))));

  uitest::SeenBox atStartup;
  uitest::SeenBox onGenerate;
  uitest::ModalDriver driver({uitest::CloseMessageBox(atStartup), uitest::CloseMessageBox(onGenerate)});
  window_ = std::make_unique<TForm1>(settings);
  QVERIFY(!window_->isVisible());
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  QTest::mouseClick(window_->BtnGenerate, Qt::LeftButton);
  QVERIFY(driver.Done());
  for (const uitest::SeenBox* seen : {&atStartup, &onGenerate}) {
    QVERIFY2(expected.match(seen->text).hasMatch(), qPrintable(seen->text));
    QCOMPARE(seen->title, QString::fromLatin1(kTitle));
    QCOMPARE(seen->icon, static_cast<int>(QMessageBox::NoIcon));
    QCOMPARE(seen->buttons, static_cast<int>(QMessageBox::Ok));
    QCOMPARE(seen->format, Qt::PlainText);
    QVERIFY(!seen->waitCursor);
  }
  QVERIFY(!window_->Session().HasImage());
  QVERIFY(window_->Image1->PictureRect().isEmpty());
  QVERIFY(!window_->actCopyImage->isEnabled());
}

void Unit1Test::saveDialogFollowsTheSaveFormat_data() {
  QTest::addColumn<int>("row");  // -1: as start-up leaves it
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QString>("suffix");
  QTest::newRow("after start-up") << -1 << "Portable Network Graphics (*.png)" << "png";
  QTest::newRow("PNG") << 0 << "Portable Network Graphics (*.png)" << "png";
  QTest::newRow("GIF") << 1 << "GIF Image (*.gif)" << "gif";
  QTest::newRow("JPG") << 2 << "JPEG Image File (*.jpg)" << "jpg";
  QTest::newRow("JPEG") << 3 << "JPEG Image File (*.jpeg)" << "jpeg";
  QTest::newRow("BMP") << 4 << "Bitmaps (*.bmp)" << "bmp";
}

void Unit1Test::saveDialogFollowsTheSaveFormat() {
  QFETCH(int, row);
  QFETCH(QString, filter);
  QFETCH(QString, suffix);
  TForm1* form = OpenWindow();
  // Picked before the dialog is first made, and again once it exists (on a different row in between).
  if (row >= 0) uitest::PickRow(form->cbSaveFormat, row);
  for (int pass = 0; pass < 2; ++pass) {
    QFileDialog* dialog = form->SaveDialog();
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QVERIFY(!dialog->testOption(QFileDialog::DontConfirmOverwrite));
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types != nullptr);
    QStringList shown;
    for (int i = 0; i < types->count(); ++i) shown << types->itemText(i);
    QCOMPARE(shown, (QStringList{"All (*.png;*.gif;*.jpg;*.jpeg;*.bmp)", "Portable Network Graphics (*.png)",
                                 "GIF Image (*.gif)", "JPEG Image File (*.jpg)", "JPEG Image File (*.jpeg)",
                                 "Bitmaps (*.bmp)"}));
    QCOMPARE(types->currentText(), filter);
    QCOMPARE(dialog->defaultSuffix(), suffix);
    if (row < 0) break;
    uitest::PickRow(form->cbSaveFormat, (row + 1) % 5);
    uitest::PickRow(form->cbSaveFormat, row);
  }
}

void Unit1Test::overwriteIsConfirmed() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("mine.png"));
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the user's own file");
  }
  TForm1* form = OpenWindow();
  uitest::SeenBox question;
  uitest::ModalDriver driver({uitest::ChooseFile(path), uitest::CloseMessageBox(question), uitest::CancelDialog()});
  QTest::mouseClick(form->btnSaveImage, Qt::LeftButton);
  QVERIFY(driver.Done());
  QVERIFY2(question.text.contains(QStringLiteral("already exists")), qPrintable(question.text));
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), QByteArray("the user's own file"));
}

void Unit1Test::failedSaveShowsTheErrorBox() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  const QString path = folder.filePath(QStringLiteral("no such folder/qr.png"));
  TForm1* form = OpenWindow();
  uitest::SeenBox seen;
  uitest::ModalDriver driver({uitest::ChooseFile(path), uitest::CloseMessageBox(seen)});
  QTest::mouseClick(form->btnSaveImage, Qt::LeftButton);
  QVERIFY(driver.Done());
  QVERIFY2(seen.text.contains(QStringLiteral("no such folder")), qPrintable(seen.text));
  QVERIFY2(seen.text.back() <= u'.', qPrintable(seen.text));
  QCOMPARE(seen.icon, static_cast<int>(QMessageBox::Critical));
  QCOMPARE(seen.buttons, static_cast<int>(QMessageBox::Ok));
  QCOMPARE(seen.format, Qt::PlainText);
  QCOMPARE(seen.title, QString::fromLatin1(kTitle));
  QVERIFY(!QFile::exists(path));
}

void Unit1Test::contactLinkOpensTheMailAddress() {
  if (!uitest::DefaultContact()) QSKIP("built with another contact address");
  uitest::UrlRecorder mail(QStringLiteral("mailto"));
  TForm1* form = OpenWindow();
  QTest::mouseClick(form->pnlBottom, Qt::LeftButton, Qt::NoModifier, form->pnlBottom->rect().center());
  QCOMPARE(mail.urls.size(), 1);
  QCOMPARE(mail.urls[0].toString(), QStringLiteral("mailto:contact@halvane.example?subject=Vantile"));
  QCOMPARE(mail.urls[0].path(), QStringLiteral("contact@halvane.example"));
}

void Unit1Test::counterKeepsTheRoomOfItsBlanks() {
  // The three blanks after "characters left" keep their width free at the right of the text, inside the
  // panel: a right alignment that dropped them would put the text against the bevel.
  TForm1* form = OpenWindow();
  QLabel* counter = form->lblLLeft;
  const QImage shot = counter->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRgb background = counter->palette().color(QPalette::Window).rgb();
  int inkRight = -1;
  for (int x = 0; x < shot.width(); ++x) {
    for (int y = 0; y < shot.height(); ++y) {
      if (shot.pixel(x, y) != background) inkRight = x;
    }
  }
  QVERIFY2(inkRight >= 0, "the counter shows no text");
  const int blanks = QFontMetrics(counter->font()).horizontalAdvance(QStringLiteral("   "));
  QVERIFY(blanks > 0);
  const int textEnd = counter->x() + inkRight;
  const int panelInside = form->pnlMain->contentsRect().right();
  QVERIFY2(panelInside - textEnd >= blanks,
           qPrintable(QStringLiteral("the text ends %1 px inside the panel, the blanks are %2 px")
                          .arg(panelInside - textEnd)
                          .arg(blanks)));
}

void Unit1Test::keys_data() {
  QTest::addColumn<QString>("control");  // the object name of the control with the focus
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("effect");   // "generate", "save dialog", "nothing" or "line break"
  const int none = Qt::NoModifier;
  const int keypad = Qt::KeypadModifier;
  const int ctrl = Qt::ControlModifier;
  // clang-format off
  QTest::newRow("Enter on Generate") << "BtnGenerate" << int(Qt::Key_Return) << none << "generate";
  QTest::newRow("keypad Enter on Generate") << "BtnGenerate" << int(Qt::Key_Enter) << keypad << "generate";
  QTest::newRow("Space on Generate") << "BtnGenerate" << int(Qt::Key_Space) << none << "generate";
  QTest::newRow("Enter on Save Image") << "btnSaveImage" << int(Qt::Key_Return) << none << "save dialog";
  QTest::newRow("Space on Save Image") << "btnSaveImage" << int(Qt::Key_Space) << none << "save dialog";
  QTest::newRow("Enter in the level box") << "cbxErrCorrLevel" << int(Qt::Key_Return) << none << "nothing";
  QTest::newRow("Enter in the format box") << "cbSaveFormat" << int(Qt::Key_Return) << none << "nothing";
  QTest::newRow("keypad Enter in the size box") << "cbSize" << int(Qt::Key_Enter) << keypad << "nothing";
  QTest::newRow("Enter in the editor") << "MemoData" << int(Qt::Key_Return) << none << "line break";
  QTest::newRow("Shift+Enter in the editor") << "MemoData" << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "line break";
  QTest::newRow("Ctrl+Return in the editor") << "MemoData" << int(Qt::Key_Return) << ctrl << "generate";
  QTest::newRow("Ctrl+keypad Enter in the editor") << "MemoData" << int(Qt::Key_Enter) << (ctrl | keypad) << "generate";
  QTest::newRow("Ctrl+Return on a box") << "cbSize" << int(Qt::Key_Return) << ctrl << "nothing";
  QTest::newRow("Ctrl+S in the editor") << "MemoData" << int(Qt::Key_S) << ctrl << "save dialog";
  QTest::newRow("Ctrl+S on a box") << "cbSize" << int(Qt::Key_S) << ctrl << "save dialog";
  // clang-format on
}

void Unit1Test::keys() {
  QFETCH(QString, control);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(QString, effect);
  TForm1* form = OpenActiveWindow();
  auto* widget = form->findChild<QWidget*>(control);
  QVERIFY(widget != nullptr);
  widget->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), widget);
  form->MemoData->moveCursor(QTextCursor::End);
  const QString textBefore = form->MemoData->toPlainText();
  const std::size_t before = server_.Requests().size();
  uitest::ModalDriver driver({uitest::CancelDialog()});
  QTest::keyClick(widget, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
  QCoreApplication::processEvents();
  QCOMPARE(TargetsSince(before).size(), effect == "generate" ? 1 : 0);
  QCOMPARE(driver.Done(), effect == "save dialog");
  QCOMPARE(form->MemoData->toPlainText(), effect == "line break" ? textBefore + u'\n' : textBefore);
}

void Unit1Test::copyImage_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<bool>("copiesImage");
  QTest::newRow("Ctrl+Shift+C in the editor") << "ctrl+shift+c MemoData" << true;
  QTest::newRow("Ctrl+Shift+C on a box") << "ctrl+shift+c cbSaveFormat" << true;
  QTest::newRow("Ctrl+Shift+C on a button") << "ctrl+shift+c BtnGenerate" << true;
  QTest::newRow("Ctrl+C on the image after a click") << "click-ctrl+c Image1" << true;
  QTest::newRow("the image's context menu") << "menu Image1" << true;
  QTest::newRow("Ctrl+C in the editor copies its text") << "ctrl+c MemoData" << false;
}

void Unit1Test::copyImage() {
  QFETCH(QString, how);
  QFETCH(bool, copiesImage);
  TForm1* form = OpenActiveWindow();
  auto* widget = form->findChild<QWidget*>(how.section(u' ', 1, 1));
  QVERIFY(widget != nullptr);
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));
  const QString verb = how.section(u' ', 0, 0);
  if (verb == "ctrl+shift+c") {
    widget->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), widget);
    QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  } else if (verb == "click-ctrl+c") {
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
    QTRY_COMPARE(QApplication::focusWidget(), widget);
    QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);
  } else if (verb == "menu") {
    QStringList texts;
    for (const QAction* action : form->Image1->Menu()->actions()) texts << action->text();
    QCOMPARE(texts, (QStringList{"Copy Image", "Save Image...", "", "Make Charts from a List..."}));
    form->Image1->Menu()->actions().first()->trigger();
  } else if (verb == "ctrl+c") {
    form->MemoData->setFocus();
    form->MemoData->selectAll();
    QTest::keyClick(widget, Qt::Key_C, Qt::ControlModifier);
  }
  const QMimeData* copied = clipboard->mimeData();
  QVERIFY(copied != nullptr);
  if (!copiesImage) {
    QCOMPARE(copied->text(), form->MemoData->toPlainText());
    QVERIFY(!copied->hasFormat(QStringLiteral("image/png")));
    return;
  }
  // The answer at full size, as the served PNG had it: not the view's scaled picture.
  const QImage png = ReadRgb(copied->data(QStringLiteral("image/png")));
  QCOMPARE(png.size(), QSize(300, 300));
  QCOMPARE(png, ReadRgb(uitest::PngFile(300, 300)));
  QVERIFY(copied->hasImage());
  QCOMPARE(qvariant_cast<QImage>(copied->imageData()).convertToFormat(QImage::Format_RGB32), png);
}

void Unit1Test::nothingToCopyOrDragWithoutAnImage() {
  reply_.Set([](const HttpRequest&) { return HttpReply{}; });
  TForm1* form = OpenActiveWindow();
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->setText(QStringLiteral("before"));
  QVERIFY(!form->actCopyImage->isEnabled());
  QVERIFY(form->CopyImageData() == nullptr);
  QVERIFY(form->DragImageData() == nullptr);
  QTest::keyClick(form->MemoData, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  QTest::mouseClick(form->Image1, Qt::LeftButton, Qt::NoModifier, form->Image1->rect().center());
  QTest::keyClick(form->Image1, Qt::Key_C, Qt::ControlModifier);
  QSignalSpy drags(form->Image1, &ui::ImageView::dragStarted);
  const QPoint centre = form->Image1->rect().center();
  QTest::mousePress(form->Image1, Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseMove(form->Image1, centre + QPoint(40, 0));
  QTest::mouseRelease(form->Image1, Qt::LeftButton, Qt::NoModifier, centre + QPoint(40, 0));
  QCOMPARE(drags.count(), 0);
  QCOMPARE(clipboard->text(), QStringLiteral("before"));
  QVERIFY(!clipboard->mimeData()->hasFormat(QStringLiteral("image/png")));

  // An image enables it; an answer that is no image disables it again.
  reply_.Set(nullptr);
  QTest::mouseClick(form->BtnGenerate, Qt::LeftButton);
  QVERIFY(form->actCopyImage->isEnabled());
  reply_.Set([](const HttpRequest&) { return uitest::NoImageReply(); });
  uitest::SeenBox seen;
  uitest::ModalDriver driver({uitest::CloseMessageBox(seen)});
  QTest::mouseClick(form->BtnGenerate, Qt::LeftButton);
  QVERIFY(driver.Done());
  QVERIFY(!form->actCopyImage->isEnabled());
  QVERIFY(form->CopyImageData() == nullptr);
}

void Unit1Test::dragCarriesTheChartAndAPrivateFile() {
  TForm1* form = OpenActiveWindow();
  const QImage served = ReadRgb(uitest::PngFile(300, 300));
  QString folder;
  for (int drag = 0; drag < 2; ++drag) {
    const std::unique_ptr<QMimeData> data = form->DragImageData();
    QVERIFY(data != nullptr);
    const QByteArray png = data->data(QStringLiteral("image/png"));
    QCOMPARE(ReadRgb(png), served);
    QVERIFY(data->hasImage());
    QCOMPARE(data->urls().size(), 1);
    const QUrl url = data->urls().first();
    QVERIFY(url.isLocalFile());
    QFile file(url.toLocalFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), png);
    const QFileInfo info(url.toLocalFile());
    QCOMPARE(info.suffix(), QStringLiteral("png"));
    if (drag == 0) folder = info.absolutePath();
    QCOMPARE(info.absolutePath(), folder);  // the same folder for every drag
  }
  QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::WriteOther | QFileDevice::ExeOther),
           QFileDevice::Permissions());

  // A press on the image and a move of the drag distance start the drag.
  QSignalSpy drags(form->Image1, &ui::ImageView::dragStarted);
  const QPoint centre = form->Image1->PictureRect().center();
  QTest::mousePress(form->Image1, Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseMove(form->Image1, centre + QPoint(QApplication::startDragDistance() + 1, 0));
  QTest::mouseRelease(form->Image1, Qt::LeftButton, Qt::NoModifier, centre);
  QCOMPARE(drags.count(), 1);

  window_.reset();
  QVERIFY2(!QFileInfo::exists(folder), "the drag's folder outlived the window");
}

QTEST_MAIN(Unit1Test)
#include "Unit1Test.moc"
