#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "base/BuildSettings.h"

class QAction;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QMimeData;
class QPushButton;
class QTemporaryDir;

namespace ui {
class ChartSession;
struct ChartSessionSettings;
class DataEditor;
class ImageView;
class Splitter;
}  // namespace ui

// The main window: the image panel on the left, the control panel on the right, the contact line below.
//
// The window is thin: its handlers read the controls, hand the values to its chart session, and show what
// the session returns. Building the window builds every control and then runs FormCreate, whose last step
// is a Generate: the first answer is fetched and shown before the window first appears.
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

  // What Copy Image puts on the clipboard: "image/png" bytes of the chart at full size and the image itself.
  // Null when no image is shown.
  std::unique_ptr<QMimeData> CopyImageData() const;
  // What a drag of the image carries: the same as CopyImageData, and the file URL of a PNG file with those
  // bytes in a folder of this process's own, which goes when the window does. Null when no image is shown;
  // without the URL when the file cannot be written.
  std::unique_ptr<QMimeData> DragImageData();

  // The save dialog's name filters, in their order (the first is index 1).
  static QStringList SaveFilters();
  // The save dialog, made at its first use (making it takes longer than the rest of the window) and kept
  // for the whole run.
  QFileDialog* SaveDialog();

  ui::ChartSession& Session() { return *session_; }

  ui::Splitter* Splitter1 = nullptr;
  QFrame* pnlMain = nullptr;
  QFrame* pnlImage = nullptr;
  QLabel* pnlBottom = nullptr;
  ui::ImageView* Image1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* lblLLeft = nullptr;
  QPushButton* BtnGenerate = nullptr;
  QPushButton* btnSaveImage = nullptr;
  QComboBox* cbxErrCorrLevel = nullptr;
  QComboBox* cbSaveFormat = nullptr;
  QComboBox* cbSize = nullptr;
  ui::DataEditor* MemoData = nullptr;
  QFileDialog* SavePictureDialog1 = nullptr;  // null until SaveDialog() first runs
  QAction* actCopyImage = nullptr;            // "Copy Image", enabled while an image is shown
  QAction* actSaveImage = nullptr;            // "Save Image...", Ctrl+S: what the Save Image button does
  QAction* actGenerate = nullptr;             // Ctrl+Return in the editor: what the Generate button does

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  void BuildControlPanel();
  void BuildActions();
  void ConnectHandlers();
  void FitTexts();
  void LayOutControlPanel();
  void ShowChart();
  void SetSaveFilterIndex(int index);
  void SetSaveSuffix(const QString& suffix);

  std::string serviceAddress_;
  std::unique_ptr<ui::ChartSession> session_;
  std::unique_ptr<QTemporaryDir> dragFolder_;  // made at the first drag
  int controlPanelWidth_ = 329;
  int saveFilterIndex_ = 1;  // what the save dialog takes when it is made
  QString saveSuffix_ = QStringLiteral("png");
};

// The main window, from the moment it is allocated until it is destroyed.
extern TForm1* Form1;
