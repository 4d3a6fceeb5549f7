#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "base/BuildSettings.h"
#include "ui/SaveDialog.h"

class QAction;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QMimeData;
class QPushButton;

namespace ui {
class BatchWindow;
class ChartCheck;
class ChartExport;
class ChartSession;
struct ChartSessionSettings;
class DataEditor;
class ImageView;
class Splitter;
}  // namespace ui

// The main window: the image panel on the left, the control panel on the right, the contact line below.
//
// The window is thin: its handlers read the controls, hand the values to its chart session, and show what
// the session returns. Building the window builds every control (Unit1Layout.cpp) and then runs FormCreate,
// whose last step is a Generate: the first answer is fetched and shown before the window first appears.
//
// The chart leaves the window by "Copy Image" (Ctrl+Shift+C anywhere in the window, Ctrl+C on the image,
// and the image's context menu, which also offers "Save Image...") and by dragging the image out.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // serviceAddress is the chart service the window asks. The program always uses the build's
  // ChartServiceAddress; only tests point a window at a server of their own, or give its session other
  // settings (ChartSessionSettings: the address, the download limits, the service it may start).
  explicit TForm1(std::string serviceAddress = base::ChartServiceAddress, QWidget* parent = nullptr);
  explicit TForm1(const ui::ChartSessionSettings& settings, QWidget* parent = nullptr);
  ~TForm1() override;

  // The handlers, named after the control and the event that calls them.
  void FormCreate();
  void FormDestroy();
  void BtnGenerateClick();
  void cbSizeChange();
  void cbSaveFormatChange();
  void MemoDataChange();
  // Throws what ChartSession::Save throws; the Save Image button reports it in the error box.
  void btnSaveImageClick();
  void FormResize();
  void pnlBottomClick();
  // Puts the chart shown on the clipboard; does nothing when no image is shown.
  void actCopyImageExecute();
  // Drags the chart shown out of the window, with what DragImageData gives.
  void Image1StartDrag();
  // Opens "Make Charts from a List" (made at its first use and kept), with this window's size, level and
  // format unless it is open already; raises it when it is.
  void actMakeChartsExecute();

  // What Copy Image puts on the clipboard, and what a drag of the image carries (ui::ChartExport).
  std::unique_ptr<QMimeData> CopyImageData() const;
  std::unique_ptr<QMimeData> DragImageData();

  // The save dialog, made at its first use and kept for the whole run.
  QFileDialog* SaveDialog();
  // "Make Charts from a List", once it has been opened; null before.
  ui::BatchWindow* MakeChartsWindow() const noexcept { return batchWindow_; }

  ui::ChartSession& Session() { return *session_; }

  ui::Splitter* Splitter1 = nullptr;     // between the image panel and the control panel
  QFrame* pnlMain = nullptr;             // the control panel, at the right
  QFrame* pnlImage = nullptr;            // the white image panel, at the left
  QLabel* pnlBottom = nullptr;           // the mail line across the bottom: ContactAddress, a click writes to it
  ui::ImageView* Image1 = nullptr;       // the chart, in the image panel
  QLabel* lblReadBack = nullptr;         // under the chart: what reading it back found (ui::ChartCheck)
  QLabel* Label1 = nullptr;              // the service label: "Uses the chart service at HOST:PORT"
  QLabel* Label2 = nullptr;              // "Size:", cbSize's label
  QLabel* Label3 = nullptr;              // "Error correction:", cbxErrCorrLevel's label
  QLabel* Label4 = nullptr;              // the trademark line at the foot of the control panel
  QLabel* lblLLeft = nullptr;            // the counter above the editor: "N characters left   "
  QPushButton* BtnGenerate = nullptr;    // "Generate": fetches and shows the chart
  QPushButton* btnSaveImage = nullptr;   // "Save Image": the save dialog, then the file
  QComboBox* cbxErrCorrLevel = nullptr;  // the error-correction level; a pick fetches again
  QComboBox* cbSaveFormat = nullptr;     // the save format, which also says what is fetched; a pick fetches again
  QComboBox* cbSize = nullptr;           // the size of the next chart
  ui::DataEditor* MemoData = nullptr;    // the text to encode, at most 2,000 characters
  ui::SaveDialog SavePictureDialog1;     // the save dialog (its QFileDialog made at its first use)
  QAction* actCopyImage = nullptr;       // "Copy Image", enabled while an image is shown
  QAction* actSaveImage = nullptr;       // "Save Image...", Ctrl+S: what the Save Image button does
  QAction* actGenerate = nullptr;        // Ctrl+Return in the editor: what the Generate button does
  QAction* actContextMenu = nullptr;     // Shift+F10: the focused control's context menu, as the Menu key opens it
  QAction* actMakeCharts = nullptr;      // "Make Charts from a List...", Ctrl+Shift+L; in the chart's and the editor's menus

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A context menu asked for from the keyboard on a control that has none of its own (a button, a box, a
  // panel) is the chart's, opened over the chart; a right click there opens nothing.
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // The layout (Unit1Layout.cpp): builds every control in its place, then fits them to their texts.
  void BuildLayout();
  void BuildControlPanel();
  void FitTexts();
  // Sizes the window as drawn where the screen's free area holds it; else the image panel gives way, down
  // to a minimum size that keeps the control panel whole, and never past the screen.
  void FitToScreen();
  void LayOutControlPanel();
  // The wiring (Unit1.cpp): the actions and their keys, and the controls' notices to the handlers.
  void BuildActions();
  void ConnectHandlers();
  void ShowChart();
  // Opens the focused control's context menu as the Menu key does: at its text cursor, or its middle.
  void OpenContextMenuFromKeyboard();
  // Opens the chart's context menu over the chart, as asked from the keyboard elsewhere.
  void OpenChartMenu();

  std::string serviceAddress_;
  std::unique_ptr<ui::ChartSession> session_;
  std::unique_ptr<ui::ChartExport> export_;
  ui::ChartCheck* check_ = nullptr;  // a child of the window
  ui::BatchWindow* batchWindow_ = nullptr;  // a child window, made at its first opening
  int controlPanelWidth_ = 329;
  int controlPanelHeight_ = 303;  // what the control panel's controls need
};

// The main window, from the moment it is allocated until it is destroyed.
extern TForm1* Form1;
