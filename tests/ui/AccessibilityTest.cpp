// The window as Qt's accessibility tells it to a screen reader (the interfaces the AT-SPI bridge reads): what
// each control is, its name, description and label, and the context menu the keyboard opens.
// tests/ui/check-accessibility reads the same over AT-SPI itself.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "tests/support/LoopbackHttpServer.h"
#include "UiTestSupport.h"
#include "ui/BatchWindow.h"
#include "ui/DataEditor.h"
#include "ui/ImageView.h"
#include "ui/Unit1.h"

namespace {

// The names of the labels that `interface` is labelled by.
QStringList LabelledBy(QAccessibleInterface* interface) {
  // relations(Label) yields pairs of a related interface and its relation; only each label's Name
  // is kept, in the order Qt gives them.
  QStringList labels;
  for (const auto& [label, relation] : interface->relations(QAccessible::Label)) {
    labels << label->text(QAccessible::Name);
  }
  return labels;
}

}  // namespace

// Checks the accessible role, name, description and label relations of the controls in the main
// window and the batch window, the mail line's press action, and which context menu each way of
// asking opens. init makes a new TForm1 for each test function and cleanup drops it.
class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup() { window_.reset(); }
  void eachControlSaysWhatItIs_data();
  void eachControlSaysWhatItIs();
  void theMailLineIsALinkToPress();
  void theBatchWindowSaysWhatEachControlIs_data();
  void theBatchWindowSaysWhatEachControlIs();
  void keyboardOpensTheChartsMenu_data();
  void keyboardOpensTheChartsMenu();

 private:
  // The columns of a table of controls, and the check of a row's control in `window` (or the window itself).
  static void AddColumns();
  void SaysWhatItIs(QWidget* window);

  // Every test's window asks this loopback server for its chart, and uitest::QrChartReply makes
  // the replies; the chart's row below expects the verdict "Scans as typed.".
  testsupport::LoopbackHttpServer server_{[](const testsupport::HttpRequest& request) {
    return uitest::QrChartReply(request);
  }};
  // Declared after server_, so it is destroyed before the server it asks.
  std::unique_ptr<TForm1> window_;
};

void AccessibilityTest::init() {
  // The expected names and the mail URL assume the default home page and contact address; a build
  // with others skips every test instead of failing.
  if (!uitest::DefaultHomePage() || !uitest::DefaultContact()) QSKIP("built with another home page or contact address");
  window_ = std::make_unique<TForm1>(server_.Url("/chart"));
  window_->show();
  QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  // The window is made active, and the test waits for it, so that focus and key events in the
  // tests reach it.
  QApplication::setActiveWindow(window_.get());
  QVERIFY(QTest::qWaitForWindowActive(window_.get()));
}

void AccessibilityTest::eachControlSaysWhatItIs_data() {
  AddColumns();
  // `none` is the empty labelledBy list, for rows whose control has no label relation.
  const QStringList none;
  // clang-format off
  QTest::newRow("the window: a frame named by its caption")
      << "Form1" << int(QAccessible::Window) << "Vantile - Halvane Software" << "" << none;
  QTest::newRow("the editor") << "MemoData" << int(QAccessible::EditableText) << "Text to encode"
                              << "Up to 2000 characters; Ctrl+Return makes its chart" << none;
  // On Linux Qt names a box by the row it shows, and its label by the relation.
  QTest::newRow("the size box, labelled by its label")
      << "cbSize" << int(QAccessible::ComboBox) << "300 x 300 (Default)" << "" << QStringList{"Size:"};
  QTest::newRow("the level box, labelled by its label")
      << "cbxErrCorrLevel" << int(QAccessible::ComboBox) << "L  - Allows recovery of up to 7% data loss (Default)"
      << "" << QStringList{"Error correction:"};
  QTest::newRow("the format box, which has no label, described")
      << "cbSaveFormat" << int(QAccessible::ComboBox) << "PNG - Portable Network Graphics (*.png)"
      << "Save format: what Save Image writes" << none;
  QTest::newRow("Generate") << "BtnGenerate" << int(QAccessible::Button) << "Generate" << "" << none;
  QTest::newRow("Save Image") << "btnSaveImage" << int(QAccessible::Button) << "Save Image" << "" << none;
  // The description joins the chart's text and the verdict; the verdict arrives later, and
  // SaysWhatItIs retries the comparison until it does.
  QTest::newRow("the chart: an image, described by its text and its verdict")
      << "Image1" << int(QAccessible::Graphic) << "QR Code"
      << "Encodes \"https://halvane.example/vantile \". Scans as typed." << none;
  QTest::newRow("the verdict's line") << "lblReadBack" << int(QAccessible::StaticText) << "Scans as typed." << ""
                                      << none;
  // The panels have no name or description of their own: both columns are empty.
  QTest::newRow("the control panel: a pane") << "pnlMain" << int(QAccessible::Pane) << "" << "" << none;
  QTest::newRow("the image panel: a pane") << "pnlImage" << int(QAccessible::Pane) << "" << "" << none;
  // pnlBottom is the mail line; it has the Link role, and theMailLineIsALinkToPress presses it
  // through its action interface.
  QTest::newRow("the mail line: a link") << "pnlBottom" << int(QAccessible::Link) << "contact@halvane.example"
                                         << "Writes a mail to this address" << none;
  // clang-format on
}

void AccessibilityTest::eachControlSaysWhatItIs() {
  SaysWhatItIs(window_.get());
}

// Both tables of controls share these five columns, so SaysWhatItIs can fetch them for either
// window.
void AccessibilityTest::AddColumns() {
  QTest::addColumn<QString>("control");  // the object name
  QTest::addColumn<int>("role");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("description");
  QTest::addColumn<QStringList>("labelledBy");
}

void AccessibilityTest::SaysWhatItIs(QWidget* window) {
  QFETCH(QString, control);
  QFETCH(int, role);
  QFETCH(QString, name);
  QFETCH(QString, description);
  QFETCH(QStringList, labelledBy);
  // A window is not its own child, so a row that names the window itself is matched by object name
  // before findChild searches the descendants.
  QObject* object = control == window->objectName() ? window : window->findChild<QObject*>(control);
  QVERIFY(object != nullptr);
  QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(object);
  QVERIFY(interface != nullptr);
  QCOMPARE(int(interface->role()), role);
  // The verdict comes from a thread of its own, after the chart is on the screen.
  QTRY_COMPARE(interface->text(QAccessible::Name), name);
  QTRY_COMPARE(interface->text(QAccessible::Description), description);
  // The label relations must match exactly and in order, so a control with an extra label fails
  // here.
  QCOMPARE(LabelledBy(interface), labelledBy);
}

void AccessibilityTest::theBatchWindowSaysWhatEachControlIs_data() {
  AddColumns();
  const QStringList none;
  // clang-format off
  QTest::newRow("the window: a dialog named by its caption")
      << "BatchWindow" << int(QAccessible::Dialog) << "Make Charts from a List" << "" << none;
  // The field's name is its label's text, and the relation to that label is also present.
  QTest::newRow("the list field, labelled") << "edtListFile" << int(QAccessible::EditableText) << "List file:"
      << "A text file with one chart's data a line, or a CSV file of file names and data" << QStringList{"List file:"};
  QTest::newRow("the folder field, labelled") << "edtFolder" << int(QAccessible::EditableText) << "Folder:"
      << "Where the charts and their record, charts.csv, are written" << QStringList{"Folder:"};
  // The two Browse buttons get names that tell them apart.
  QTest::newRow("the list's Browse, told apart") << "btnBrowseList" << int(QAccessible::Button)
      << "Browse for the list file" << "" << none;
  QTest::newRow("the folder's Browse, told apart") << "btnBrowseFolder" << int(QAccessible::Button)
      << "Browse for the folder" << "" << none;
  QTest::newRow("the size box, labelled") << "cbSize" << int(QAccessible::ComboBox) << "300 x 300 (Default)" << ""
      << QStringList{"Size:"};
  QTest::newRow("the level box, labelled") << "cbxErrCorrLevel" << int(QAccessible::ComboBox)
      << "L  - Allows recovery of up to 7% data loss (Default)" << "" << QStringList{"Error correction:"};
  // Unlike the main window's format box, this one has a Format: label.
  QTest::newRow("the format box, labelled") << "cbSaveFormat" << int(QAccessible::ComboBox)
      << "PNG - Portable Network Graphics (*.png)" << "" << QStringList{"Format:"};
  QTest::newRow("the progress bar") << "pbProgress" << int(QAccessible::ProgressBar) << "Progress" << "" << none;
  QTest::newRow("the failures") << "lstFailures" << int(QAccessible::List) << "Failures"
      << "The rows whose chart failed, and the charts written with a read-back warning, by line" << none;
  QTest::newRow("Start") << "btnStart" << int(QAccessible::Button) << "Start" << "" << none;
  QTest::newRow("Close") << "btnClose" << int(QAccessible::Button) << "Close" << "" << none;
  // clang-format on
}

void AccessibilityTest::theBatchWindowSaysWhatEachControlIs() {
  // The action opens the batch window, and MakeChartsWindow then returns it; the test checks that
  // it is shown.
  window_->actMakeCharts->trigger();
  ui::BatchWindow* batch = window_->MakeChartsWindow();
  QVERIFY(batch != nullptr && batch->isVisible());
  SaysWhatItIs(batch);
}

void AccessibilityTest::theMailLineIsALinkToPress() {
  // Collects the mailto URLs handed over while it lives; the test expects exactly one.
  uitest::UrlRecorder mail(QStringLiteral("mailto"));
  QAccessibleInterface* line = QAccessible::queryAccessibleInterface(window_->pnlBottom);
  QAccessibleActionInterface* actions = line->actionInterface();
  QVERIFY(actions != nullptr);
  // The line offers the press action and nothing else.
  QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
  actions->doAction(QAccessibleActionInterface::pressAction());
  QCOMPARE(mail.urls.size(), 1);
  QCOMPARE(mail.urls[0].toString(), QStringLiteral("mailto:contact@halvane.example?subject=Vantile"));
}

void AccessibilityTest::keyboardOpensTheChartsMenu_data() {
  QTest::addColumn<QString>("control");  // where the focus is
  QTest::addColumn<QString>("how");      // "Shift+F10", "Menu key" (the event Qt's X11 platform sends for it), "right click"
  QTest::addColumn<QString>("menu");     // "chart", "editor" or "none"
  QTest::newRow("Shift+F10 on Generate") << "BtnGenerate" << "Shift+F10" << "chart";
  QTest::newRow("Shift+F10 on a box") << "cbSize" << "Shift+F10" << "chart";
  QTest::newRow("Shift+F10 on the chart") << "Image1" << "Shift+F10" << "chart";
  QTest::newRow("Shift+F10 in the editor: its own menu") << "MemoData" << "Shift+F10" << "editor";
  QTest::newRow("the Menu key on Save Image") << "btnSaveImage" << "Menu key" << "chart";
  QTest::newRow("the Menu key on a box") << "cbSaveFormat" << "Menu key" << "chart";
  QTest::newRow("the Menu key in the editor: its own menu") << "MemoData" << "Menu key" << "editor";
  // A right click is a Mouse context-menu event; the buttons should open no menu for it, unlike
  // for the keyboard.
  QTest::newRow("a right click on a button opens nothing") << "BtnGenerate" << "right click" << "none";
}

void AccessibilityTest::keyboardOpensTheChartsMenu() {
  QFETCH(QString, control);
  QFETCH(QString, how);
  QFETCH(QString, menu);
  auto* widget = window_->findChild<QWidget*>(control);
  QVERIFY(widget != nullptr);
  // The events below go to this widget with the focus on it, as a keyboard user would have it.
  widget->setFocus();
  QTRY_COMPARE(QApplication::focusWidget(), widget);
  // The menu runs a loop of its own: what opened is looked at, and closed, from within it (the editor's
  // menu goes when it closes).
  QString opened = "none";
  // This fires 200 ms later, inside the menu's own loop. `opened` is captured by reference and
  // stays valid, because qWait(300) below keeps this function running until the timer has fired.
  QTimer::singleShot(200, this, [this, &opened] {
    QWidget* popup = QApplication::activePopupWidget();
    if (popup == nullptr) return;
    // Image1's menu is recognised by identity, any other QMenu counts as the editor's, and a popup
    // that is not a QMenu counts as "other".
    opened = popup == window_->Image1->Menu() ? "chart" : qobject_cast<QMenu*>(popup) ? "editor" : "other";
    popup->close();
  });
  if (how == "Shift+F10") {
    QTest::keyClick(widget, Qt::Key_F10, Qt::ShiftModifier);
  } else if (how == "Menu key") {
    const QPoint at = widget->rect().center();
    // The Menu key reaches a widget as a context-menu event with the Keyboard reason, so that
    // event is sent straight to the widget, at its centre.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
  } else {
    const QPoint at = widget->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
  }
  // 300 ms outlasts the 200 ms timer, so by the comparison any popup has been seen and closed.
  QTest::qWait(300);
  QCOMPARE(opened, menu);
}

// QTEST_MAIN makes the QApplication and runs every private slot, data rows included.
QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
