#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "base/BuildSettings.h"

class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QPushButton;

namespace imaging {
class GifImage;
class PngImage;
}  // namespace imaging

namespace ui {
class DataEditor;
class ImageView;
class Splitter;
}  // namespace ui

// The main window: the image panel on the left, the control panel on the right, the contact line below.
//
// Its controls are public, as the handlers and the request builder read them directly. Building the window
// builds every control and then runs FormCreate, whose last step is a Generate: the first answer is fetched
// and shown before the window first appears.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // serviceAddress is the chart service the window asks. The program always uses the build's
  // ChartServiceAddress; only tests point a window at a server of their own.
  explicit TForm1(std::string serviceAddress = base::ChartServiceAddress, QWidget* parent = nullptr);
  ~TForm1() override;

  // The handlers, named after the control and the event that calls them.
  void FormCreate();
  void FormDestroy();
  void BtnGenerateClick();
  void cbSizeChange();
  void cbSaveFormatChange();
  void MemoDataChange();
  // Throws what SaveImageAs throws; the Save Image button reports it in the error box.
  void btnSaveImageClick();
  void FormResize();
  void pnlBottomClick();

  // The save dialog's name filters, in their order (the first is index 1).
  static QStringList SaveFilters();
  // The save dialog, made at its first use (making it takes longer than the rest of the window) and kept
  // for the whole run.
  QFileDialog* SaveDialog();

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

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  void FitTexts();
  void LayOutControlPanel();
  void SetSaveFilterIndex(int index);
  void SetSaveSuffix(const QString& suffix);

  std::string serviceAddress_;
  int controlPanelWidth_ = 329;
  int saveFilterIndex_ = 1;                        // what the save dialog takes when it is made
  QString saveSuffix_ = QStringLiteral("png");
};

// The main window, from the moment it is allocated until it is destroyed.
extern TForm1* Form1;

// The edge length in pixels of the next request; set by cbSizeChange.
extern int ChartSize;

// The last PNG and GIF answers, owned from FormCreate to FormDestroy.
extern std::unique_ptr<imaging::PngImage> PngImage;
extern std::unique_ptr<imaging::GifImage> GifImage;
