#include "ui/Unit1.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/MemoryStream.h"
#include "chart/RequestChart.h"
#include "imaging/GifImage.h"
#include "imaging/PngImage.h"
#include "imaging/SaveImageAs.h"
#include "imaging/ShowAnswer.h"
#include "ui/ApplicationTitle.h"
#include "ui/DataEditor.h"
#include "ui/ImageView.h"
#include "ui/Splitter.h"

TForm1* Form1 = nullptr;
int ChartSize = 300;
std::unique_ptr<imaging::PngImage> PngImage;
std::unique_ptr<imaging::GifImage> GifImage;

namespace {

// cbSize's rows and the edge length each asks for.
constexpr std::array<int, 8> kChartSizes = {100, 150, 200, 250, 300, 350, 400, 500};

// cbSaveFormat's rows: the save dialog's filter index (1-based) and default suffix for each.
struct SaveFormat {
  int filterIndex;
  const char* suffix;
};
constexpr std::array<SaveFormat, 5> kSaveFormats = {{
    {2, "png"},   // row 0: PNG, from the PNG answer
    {3, "gif"},   // row 1: GIF, from the GIF answer
    {4, "jpg"},   // row 2: JPEG from the display
    {5, "jpeg"},  // row 3: JPEG from the display
    {6, "bmp"},   // row 4: BMP from the display
}};

// The save dialog's filters: what the user reads, and the patterns that select the files.
struct SaveFilter {
  const char* description;
  const char* patterns;
};
constexpr std::array<SaveFilter, 6> kSaveFilters = {{
    {"All (*.png;*.gif;*.jpg;*.jpeg;*.bmp)", "*.png *.gif *.jpg *.jpeg *.bmp"},
    {"Portable Network Graphics (*.png)", "*.png"},
    {"GIF Image (*.gif)", "*.gif"},
    {"JPEG Image File (*.jpg)", "*.jpg"},
    {"JPEG Image File (*.jpeg)", "*.jpeg"},
    {"Bitmaps (*.bmp)", "*.bmp"},
}};

constexpr int kDesignClientHeight = 323;
constexpr int kImagePanelWidth = 375;
constexpr int kSplitterWidth = 3;
constexpr int kDesignControlPanelWidth = 329;
constexpr int kBottomPanelHeight = 20;
constexpr int kCollapseWidth = 30;     // a control panel dragged to this width or less collapses
constexpr int kMinImagePanelWidth = 30;
constexpr int kPanelRightMargin = 8;   // between the widest controls and the panel's right edge
constexpr int kDesignMemoHeight = 105;

// Keeps the wait cursor up for as long as it lives.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

QString ProgramTitle() { return ui::ApplicationTitle(QCoreApplication::applicationFilePath()); }

// Generate's box: the error's text exactly as it is, no icon, one OK button, centred on the screen.
void ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, ProgramTitle(), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// The error box for a failure no handler caught: the text with a full stop added where it ends in a
// character after ".", an error icon, one OK button.
void ShowApplicationError(const std::exception& error) {
  QString text = QString::fromUtf8(error.what());
  if (!text.isEmpty() && text.back() > u'.') text += u'.';
  QMessageBox box(QMessageBox::Critical, ProgramTitle(), text, QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

QLabel* NewLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(geometry);
  return label;
}

QComboBox* NewList(QWidget* parent, const char* name, std::initializer_list<const char*> items, int row,
                   QRect geometry) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  for (const char* item : items) box->addItem(QString::fromUtf8(item));
  box->setCurrentIndex(row);
  box->setGeometry(geometry);
  return box;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setGeometry(geometry);
  return button;
}

void SetRaisedPanel(QFrame* panel) {
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(1);
  panel->setAutoFillBackground(true);
}

void SetBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
}

// Makes `widget` at least `width` x `height`, keeping its place.
void GrowTo(QWidget* widget, int width, int height) {
  const QRect g = widget->geometry();
  widget->resize(std::max(g.width(), width), std::max(g.height(), height));
}

// Moves `right` to the right of `left`, keeping at least `gap` pixels between them.
void KeepApart(const QWidget* left, QWidget* right, int gap) {
  const int least = left->geometry().right() + 1 + gap;
  if (right->x() < least) right->move(least, right->y());
}

}  // namespace

TForm1::TForm1(std::string serviceAddress, QWidget* parent)
    : QWidget(parent), serviceAddress_(std::move(serviceAddress)) {
  Form1 = this;
  BuildLayout();
  FormCreate();
}

TForm1::~TForm1() {
  FormDestroy();
  if (Form1 == this) Form1 = nullptr;
}

QStringList TForm1::SaveFilters() {
  QStringList filters;
  for (const SaveFilter& filter : kSaveFilters) {
    // The dialog takes the patterns from the last parentheses and, as its details are hidden, shows what
    // stands before them: the description with its own pattern list.
    filters << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(filter.description),
                                              QString::fromLatin1(filter.patterns));
  }
  return filters;
}

void TForm1::BuildLayout() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Vantile"));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  setAutoFillBackground(true);

  Splitter1 = new ui::Splitter(Qt::Horizontal, this);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setOpaqueResize(false);
  Splitter1->setHandleWidth(kSplitterWidth);
  Splitter1->setChildrenCollapsible(true);

  pnlImage = new QFrame(Splitter1);
  pnlImage->setObjectName(QStringLiteral("pnlImage"));
  SetRaisedPanel(pnlImage);
  SetBackground(pnlImage, Qt::white);
  pnlImage->setMinimumWidth(kMinImagePanelWidth);
  Image1 = new ui::ImageView(pnlImage);
  Image1->setObjectName(QStringLiteral("Image1"));
  auto* imageLayout = new QVBoxLayout(pnlImage);
  imageLayout->setContentsMargins(0, 0, 0, 0);
  imageLayout->addWidget(Image1);

  pnlMain = new QFrame(Splitter1);
  pnlMain->setObjectName(QStringLiteral("pnlMain"));
  SetRaisedPanel(pnlMain);
  pnlMain->installEventFilter(this);

  Splitter1->addWidget(pnlImage);
  Splitter1->addWidget(pnlMain);
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 0);
  Splitter1->setCollapsible(0, false);
  Splitter1->setCollapsible(1, true);
  connect(Splitter1, &QSplitter::splitterMoved, this, [this] {
    const QList<int> sizes = Splitter1->sizes();
    if (sizes.size() == 2 && sizes[1] > 0 && sizes[1] <= kCollapseWidth) {
      Splitter1->setSizes({sizes[0] + sizes[1], 0});
    }
  });

  pnlBottom = new QLabel(QString::fromUtf8(base::ContactAddress), this);
  pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
  pnlBottom->setTextFormat(Qt::PlainText);
  pnlBottom->setAlignment(Qt::AlignCenter);
  SetRaisedPanel(pnlBottom);
  {
    QPalette palette = pnlBottom->palette();
    palette.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    palette.setColor(QPalette::WindowText, Qt::white);
    pnlBottom->setPalette(palette);
    QFont font(QStringLiteral("Tahoma"), 8);
    font.setBold(true);
    font.setItalic(true);
    pnlBottom->setFont(font);
  }
  pnlBottom->setFixedHeight(kBottomPanelHeight);
  pnlBottom->installEventFilter(this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(Splitter1, 1);
  outer->addWidget(pnlBottom);

  // The control panel's children, in their stored order; positions are the panel's own coordinates.
  Label3 = NewLabel(pnlMain, "Label3", QStringLiteral("Error correction:"), {17, 176, 79, 13});
  lblLLeft = NewLabel(pnlMain, "lblLLeft", QStringLiteral("lblLLeft"), {1, 1, 327, 13});
  lblLLeft->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label1 = NewLabel(pnlMain, "Label1", QStringLiteral("Uses Google's Chart API"), {196, 128, 116, 13});
  Label2 = NewLabel(pnlMain, "Label2", QStringLiteral("Size:"), {17, 130, 23, 13});
  Label4 = NewLabel(pnlMain, "Label4", QStringLiteral("QR Code is registered trademark of DENSO WAVE INCORPORATED"),
                    {1, 289, 327, 13});
  Label4->setAlignment(Qt::AlignCenter);
  BtnGenerate = NewButton(pnlMain, "BtnGenerate", QStringLiteral("Generate"), {246, 147, 71, 25});
  cbxErrCorrLevel = NewList(pnlMain, "cbxErrCorrLevel",
                            {"L  - Allows recovery of up to 7% data loss (Default)",
                             "M - Allows recovery of up to 15% data loss",
                             "Q - Allows recovery of up to 25% data loss",
                             "H - Allows recovery of up to 30% data loss"},
                            0, {18, 195, 303, 21});
  MemoData = new ui::DataEditor(pnlMain);
  MemoData->setObjectName(QStringLiteral("MemoData"));
  MemoData->setGeometry(1, 14, 327, kDesignMemoHeight);
  MemoData->setPlainText(QString::fromUtf8(base::HomePageAddress) + u'\n');
  btnSaveImage = NewButton(pnlMain, "btnSaveImage", QStringLiteral("Save Image"), {16, 237, 75, 23});
  cbSaveFormat = NewList(pnlMain, "cbSaveFormat",
                         {"PNG - Portable Network Graphics (*.png)", "GIF - GIF Image (*.gif)",
                          "JPG - JPEG Image File (*.jpg)", "JPEG - JPEG Image File (*.jpeg)",
                          "BMP - Bitmaps (*.bmp)"},
                         0, {97, 238, 224, 21});
  cbSize = NewList(pnlMain, "cbSize",
                   {"100 x 100", "150 x 150", "200 x 200", "250 x 250", "300 x 300 (Default)", "350 x 350",
                    "400 x 400", "500 x 500"},
                   4, {14, 149, 121, 21});

  setTabOrder(BtnGenerate, cbxErrCorrLevel);
  setTabOrder(cbxErrCorrLevel, MemoData);
  setTabOrder(MemoData, btnSaveImage);
  setTabOrder(btnSaveImage, cbSaveFormat);
  setTabOrder(cbSaveFormat, cbSize);
  BtnGenerate->setFocus();

  FitTexts();
  resize(kImagePanelWidth + kSplitterWidth + controlPanelWidth_, kDesignClientHeight);
  Splitter1->setSizes({kImagePanelWidth, controlPanelWidth_});

  connect(BtnGenerate, &QPushButton::clicked, this, [this] { BtnGenerateClick(); });
  connect(cbxErrCorrLevel, &QComboBox::activated, this, [this] { BtnGenerateClick(); });
  connect(MemoData, &QPlainTextEdit::textChanged, this, [this] { MemoDataChange(); });
  connect(btnSaveImage, &QPushButton::clicked, this, [this] {
    try {
      btnSaveImageClick();
    } catch (const std::exception& error) {
      ShowApplicationError(error);
    }
  });
  connect(cbSaveFormat, &QComboBox::activated, this, [this] { cbSaveFormatChange(); });
  connect(cbSize, &QComboBox::activated, this, [this] { cbSizeChange(); });
}

void TForm1::FitTexts() {
  // The window asks for Tahoma, which fontconfig usually replaces by a wider face. The stored geometry is
  // kept wherever the text fits in it; a control whose text would be clipped grows, its neighbour moves
  // aside, and the control panel widens to hold them.
  const QFontMetrics metrics(font());
  for (QLabel* label : {Label1, Label2, Label3}) label->adjustSize();

  const int buttonPadding =
      2 * (style()->pixelMetric(QStyle::PM_ButtonMargin) + style()->pixelMetric(QStyle::PM_DefaultFrameWidth));
  for (QPushButton* button : {BtnGenerate, btnSaveImage}) {
    GrowTo(button, metrics.horizontalAdvance(button->text()) + buttonPadding, metrics.height() + 8);
  }
  for (QComboBox* box : {cbSize, cbxErrCorrLevel, cbSaveFormat}) {
    GrowTo(box, box->sizeHint().width(), metrics.height() + 6);
  }
  KeepApart(cbSize, BtnGenerate, 6);
  KeepApart(btnSaveImage, cbSaveFormat, 6);

  const int lineHeight = std::max(13, metrics.height());
  lblLLeft->resize(lblLLeft->width(), lineHeight);
  Label4->resize(Label4->width(), lineHeight);

  int width = kDesignControlPanelWidth;
  for (const QWidget* child : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label3),
                               static_cast<QWidget*>(BtnGenerate), static_cast<QWidget*>(cbSize),
                               static_cast<QWidget*>(cbxErrCorrLevel), static_cast<QWidget*>(cbSaveFormat)}) {
    width = std::max(width, child->geometry().right() + 1 + kPanelRightMargin);
  }
  for (const QLabel* line : {Label4, lblLLeft}) {
    width = std::max(width, metrics.horizontalAdvance(line->text()) + 2 + 2 * kPanelRightMargin);
  }
  width = std::max(width, metrics.horizontalAdvance(QStringLiteral("2000 characters left   ")) + 2);
  controlPanelWidth_ = width;
  pnlMain->resize(controlPanelWidth_, pnlMain->height());
}

void TForm1::LayOutControlPanel() {
  // lblLLeft and MemoData hang from the top edge, Label4 from the bottom, all three across the panel inside
  // its bevel; the rest keep their places.
  const int inner = std::max(0, pnlMain->width() - 2);
  lblLLeft->setGeometry(1, 1, inner, lblLLeft->height());
  MemoData->setGeometry(1, lblLLeft->geometry().bottom() + 1, inner, kDesignMemoHeight);
  Label4->setGeometry(1, pnlMain->height() - 1 - Label4->height(), inner, Label4->height());
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pnlMain && event->type() == QEvent::Resize) {
    LayOutControlPanel();
  } else if (watched == pnlBottom && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && pnlBottom->rect().contains(mouse->position().toPoint())) {
      pnlBottomClick();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

QFileDialog* TForm1::SaveDialog() {
  if (SavePictureDialog1 == nullptr) {
    SavePictureDialog1 = new QFileDialog(this);
    SavePictureDialog1->setObjectName(QStringLiteral("SavePictureDialog1"));
    SavePictureDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SavePictureDialog1->setFileMode(QFileDialog::AnyFile);
    // Qt's own dialog behaves alike on every desktop; its overwrite question stays on.
    SavePictureDialog1->setOption(QFileDialog::DontUseNativeDialog, true);
    SavePictureDialog1->setOption(QFileDialog::HideNameFilterDetails, true);
    SavePictureDialog1->setNameFilters(SaveFilters());
    SetSaveFilterIndex(saveFilterIndex_);
    SetSaveSuffix(saveSuffix_);
  }
  return SavePictureDialog1;
}

void TForm1::SetSaveFilterIndex(int index) {
  const QStringList filters = SaveFilters();
  if (index < 1 || index > filters.size()) return;
  saveFilterIndex_ = index;
  if (SavePictureDialog1 != nullptr) SavePictureDialog1->selectNameFilter(filters[index - 1]);
}

void TForm1::SetSaveSuffix(const QString& suffix) {
  saveSuffix_ = suffix;
  if (SavePictureDialog1 != nullptr) SavePictureDialog1->setDefaultSuffix(suffix);
}

void TForm1::FormCreate() {
  Form1->setWindowTitle(QStringLiteral("Vantile - Halvane Software"));
  MemoDataChange();
  cbSizeChange();
  PngImage = std::make_unique<imaging::PngImage>();
  GifImage = std::make_unique<imaging::GifImage>();
  SetSaveFilterIndex(2);
  BtnGenerate->click();
}

void TForm1::FormDestroy() {
  PngImage.reset();
  GifImage.reset();
}

void TForm1::BtnGenerateClick() {
  imaging::ClearDisplay(Image1->Picture());
  Image1->PictureChanged();
  base::MemoryStream Stream;
  std::optional<WaitCursor> wait(std::in_place);
  try {
    const QString text = MemoData->Text();
    const std::u16string_view Text(reinterpret_cast<const char16_t*>(text.utf16()),
                                   static_cast<std::size_t>(text.size()));
    const auto Level = static_cast<std::uint8_t>(cbxErrCorrLevel->currentIndex());
    const auto size = static_cast<std::uint16_t>(ChartSize);
    chart::RequestChart(size, size, Level, Text, Stream, [] { return Form1->cbSaveFormat->currentIndex(); },
                        serviceAddress_);
    if (Stream.Size() > 0) {
      const QColor window = palette().color(QPalette::Base);
      imaging::ShowAnswer(Stream, cbSaveFormat->currentIndex() == 1, *PngImage, *GifImage, Image1->Picture(),
                          imaging::Rgb{static_cast<std::uint8_t>(window.red()),
                                       static_cast<std::uint8_t>(window.green()),
                                       static_cast<std::uint8_t>(window.blue())});
    }
    Image1->PictureChanged();
  } catch (const std::exception& error) {
    Image1->PictureChanged();
    wait.reset();
    ShowMessage(QString::fromUtf8(error.what()));
  }
}

void TForm1::cbSizeChange() {
  const int row = cbSize->currentIndex();
  if (row >= 0 && row < static_cast<int>(kChartSizes.size())) ChartSize = kChartSizes[static_cast<std::size_t>(row)];
}

void TForm1::cbSaveFormatChange() {
  const int row = cbSaveFormat->currentIndex();
  if (row >= 0 && row < static_cast<int>(kSaveFormats.size())) {
    const SaveFormat& format = kSaveFormats[static_cast<std::size_t>(row)];
    SetSaveFilterIndex(format.filterIndex);
    SetSaveSuffix(QString::fromLatin1(format.suffix));
  }
  BtnGenerate->click();
}

void TForm1::MemoDataChange() {
  lblLLeft->setText(QString::number(ui::DataEditor::MaxLength - MemoData->Length()) +
                    QStringLiteral(" characters left   "));
}

void TForm1::btnSaveImageClick() {
  QFileDialog* dialog = SaveDialog();
  if (dialog->exec() != QDialog::Accepted) return;
  const QStringList files = dialog->selectedFiles();
  if (files.isEmpty()) return;
  const std::filesystem::path FileName(QFile::encodeName(files.first()).toStdString());
  imaging::SaveImageAs(FileName, cbSaveFormat->currentIndex(), *PngImage, *GifImage, Image1->Picture());
  // JPEG and BMP turn an empty display into an empty bitmap; let the view know.
  Image1->PictureChanged();
}

void TForm1::FormResize() {
  // Paint what is already waiting, so a window being dragged larger does not lag behind the mouse.
  if (isVisible()) QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

void TForm1::pnlBottomClick() {
  QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromUtf8(base::ContactAddress) +
                                 QStringLiteral("?subject=Vantile")));
}
