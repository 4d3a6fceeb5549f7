#include "ui/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDrag>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QStyle>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>

#include "base/SaveFormat.h"
#include "imaging/WriteFileAtomically.h"
#include "ui/ApplicationTitle.h"
#include "ui/BoxRows.h"
#include "ui/ChartServiceText.h"
#include "ui/ChartSession.h"
#include "ui/DataEditor.h"
#include "ui/ImageView.h"
#include "ui/Splitter.h"

TForm1* Form1 = nullptr;

namespace {

// The save dialog's filters stand in the order of the save formats, after the one for all of them.
constexpr bool FiltersFollowTheSaveFormats() {
  for (std::size_t i = 0; i < base::SaveFormats.size(); ++i) {
    if (base::SaveFormats[i].filterIndex != static_cast<int>(i) + 2) return false;
  }
  return true;
}
static_assert(FiltersFollowTheSaveFormats());

constexpr int kDesignClientHeight = 323;
constexpr int kImagePanelWidth = 375;
constexpr int kSplitterWidth = 3;
constexpr int kDesignControlPanelWidth = 329;
constexpr int kBottomPanelHeight = 20;
constexpr int kCollapseWidth = 30;     // a control panel dragged to this width or less collapses
constexpr int kMinImagePanelWidth = 30;
constexpr int kPanelRightMargin = 8;   // between the widest controls and the panel's right edge
constexpr int kDesignMemoHeight = 105;
constexpr int kDesignLabel1Right = 196 + 116;  // the service label's right edge, as the panel was drawn
constexpr int kDragPixmapSide = 96;           // the picture under the mouse while the chart is dragged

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

QComboBox* NewList(QWidget* parent, const char* name, const QStringList& items, int row, QRect geometry) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->addItems(items);
  box->setCurrentIndex(row);
  box->setGeometry(geometry);
  return box;
}

QPushButton* NewButton(QWidget* parent, const char* name, const QString& text, QRect geometry) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  // Enter presses a button while it has the focus. Outside a dialog no button is the window's default, so
  // Enter in a box or the editor presses none.
  button->setAutoDefault(true);
  button->setDefault(false);
  button->setGeometry(geometry);
  return button;
}

QAction* NewAction(QObject* parent, const QString& text, const QList<QKeySequence>& keys,
                   Qt::ShortcutContext context) {
  auto* action = new QAction(text, parent);
  action->setShortcuts(keys);
  action->setShortcutContext(context);
  return action;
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

// The one place that turns the chart shown into what leaves the window: "image/png" bytes for the programs
// that take files of a format, the image for those that take pictures, and a file for those that take files.
std::unique_ptr<QMimeData> ChartMimeData(const ui::ShownChart& chart, const QUrl& file) {
  if (chart.png.isEmpty()) return nullptr;
  auto data = std::make_unique<QMimeData>();
  data->setData(QStringLiteral("image/png"), chart.png);
  data->setImageData(chart.image);
  if (!file.isEmpty()) data->setUrls({file});
  return data;
}

}  // namespace

TForm1::TForm1(std::string serviceAddress, QWidget* parent)
    : TForm1(ui::ChartSessionSettings(std::move(serviceAddress)), parent) {}

TForm1::TForm1(const ui::ChartSessionSettings& settings, QWidget* parent)
    : QWidget(parent),
      serviceAddress_(settings.serviceAddress),
      // The session reads the save-format box at the moment of every request.
      session_(std::make_unique<ui::ChartSession>(
          [this] { return cbSaveFormat ? ui::SaveFormatAt(cbSaveFormat->currentIndex()) : std::nullopt; },
          settings)) {
  Form1 = this;
  BuildLayout();
  FormCreate();
}

TForm1::~TForm1() {
  FormDestroy();
  if (Form1 == this) Form1 = nullptr;
}

QStringList TForm1::SaveFilters() {
  // The dialog takes the patterns from the last parentheses and, as its details are hidden, shows what
  // stands before them: the description with its own pattern list.
  QStringList all;
  QStringList filters{QString()};
  for (const base::SaveFormatEntry& format : base::SaveFormats) {
    const QString pattern = QStringLiteral("*.") + QString::fromLatin1(format.suffix);
    all << pattern;
    filters << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(format.filter), pattern);
  }
  filters[0] = QStringLiteral("%1 (%2)").arg(QString::fromLatin1(base::AllSaveFormatsFilter), all.join(u' '));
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

  BuildControlPanel();
  BuildActions();
  FitTexts();
  resize(kImagePanelWidth + kSplitterWidth + controlPanelWidth_, kDesignClientHeight);
  Splitter1->setSizes({kImagePanelWidth, controlPanelWidth_});
  // The editor takes its text at its final width: every change of width lays the text out anew.
  LayOutControlPanel();
  MemoData->setPlainText(QString::fromUtf8(base::HomePageAddress) + u'\n');
  // Connected last, so that building the window runs none of the handlers.
  ConnectHandlers();
}

void TForm1::BuildControlPanel() {
  // The control panel's children, in their stored order; positions are the panel's own coordinates.
  Label3 = NewLabel(pnlMain, "Label3", QStringLiteral("Error correction:"), {17, 176, 79, 13});
  lblLLeft = NewLabel(pnlMain, "lblLLeft", QStringLiteral("lblLLeft"), {1, 1, 327, 13});
  lblLLeft->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  const QString service = QString::fromStdString(serviceAddress_);
  Label1 = NewLabel(pnlMain, "Label1", ui::ChartServiceLabel(service), {196, 128, 116, 13});
  Label1->setToolTip(ui::ChartServiceToolTip(service));
  Label2 = NewLabel(pnlMain, "Label2", QStringLiteral("Size:"), {17, 130, 23, 13});
  Label4 = NewLabel(pnlMain, "Label4", QStringLiteral("QR Code is registered trademark of DENSO WAVE INCORPORATED"),
                    {1, 289, 327, 13});
  Label4->setAlignment(Qt::AlignCenter);
  BtnGenerate = NewButton(pnlMain, "BtnGenerate", QStringLiteral("Generate"), {246, 147, 71, 25});
  cbxErrCorrLevel = NewList(pnlMain, "cbxErrCorrLevel", ui::LevelItems(), 0, {18, 195, 303, 21});
  MemoData = new ui::DataEditor(pnlMain);
  MemoData->setObjectName(QStringLiteral("MemoData"));
  MemoData->setGeometry(1, 14, 327, kDesignMemoHeight);
  btnSaveImage = NewButton(pnlMain, "btnSaveImage", QStringLiteral("Save Image"), {16, 237, 75, 23});
  cbSaveFormat = NewList(pnlMain, "cbSaveFormat", ui::SaveFormatItems(), 0, {97, 238, 224, 21});
  cbSize = NewList(pnlMain, "cbSize", ui::SizeItems(), ui::DefaultSizeRow, {14, 149, 121, 21});

  setTabOrder(BtnGenerate, cbxErrCorrLevel);
  setTabOrder(cbxErrCorrLevel, MemoData);
  setTabOrder(MemoData, btnSaveImage);
  setTabOrder(btnSaveImage, cbSaveFormat);
  setTabOrder(cbSaveFormat, cbSize);
  BtnGenerate->setFocus();
}

void TForm1::ConnectHandlers() {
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

void TForm1::BuildActions() {
  actCopyImage = NewAction(this, QStringLiteral("Copy Image"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
                           Qt::WindowShortcut);
  actCopyImage->setObjectName(QStringLiteral("actCopyImage"));
  actCopyImage->setEnabled(false);
  connect(actCopyImage, &QAction::triggered, this, [this] { actCopyImageExecute(); });

  actSaveImage = NewAction(this, QStringLiteral("Save Image..."), {QKeySequence::Save}, Qt::WindowShortcut);
  actSaveImage->setObjectName(QStringLiteral("actSaveImage"));
  connect(actSaveImage, &QAction::triggered, btnSaveImage, &QPushButton::click);

  // Shift+Return stays a plain line break; Ctrl+Return is not one the editor takes.
  actGenerate = NewAction(MemoData, QStringLiteral("Generate"),
                          {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
                          Qt::WidgetShortcut);
  actGenerate->setObjectName(QStringLiteral("actGenerate"));
  connect(actGenerate, &QAction::triggered, BtnGenerate, &QPushButton::click);
  MemoData->addAction(actGenerate);

  // The window's list makes the shortcuts work wherever the focus is; the view's list is its context menu.
  addActions({actCopyImage, actSaveImage});
  Image1->addActions({actCopyImage, actSaveImage});
  Image1->SetCopyAction(actCopyImage);
  connect(Image1, &ui::ImageView::dragStarted, this, [this] { Image1StartDrag(); });
}

void TForm1::FitTexts() {
  // The window asks for Tahoma, which fontconfig usually replaces by a wider face. The stored geometry is
  // kept wherever the text fits in it; a control whose text would be clipped grows, its neighbour moves
  // aside, and the control panel widens to hold them.
  const QFontMetrics metrics(font());
  for (QLabel* label : {Label1, Label2, Label3}) label->adjustSize();
  // The service label ends where it was drawn to end, and starts further left as its text needs, but not
  // over the size label.
  Label1->move(std::max(kDesignLabel1Right - Label1->width(), Label2->geometry().right() + 1 + kPanelRightMargin),
               Label1->y());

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
  // The counter is right-aligned by its whole advance, its three trailing blanks included, so they keep the
  // text off the panel's edge; the panel leaves room for them.
  const int blanks = metrics.horizontalAdvance(QStringLiteral("   "));

  int width = kDesignControlPanelWidth;
  for (const QWidget* child : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(Label3),
                               static_cast<QWidget*>(BtnGenerate), static_cast<QWidget*>(cbSize),
                               static_cast<QWidget*>(cbxErrCorrLevel), static_cast<QWidget*>(cbSaveFormat)}) {
    width = std::max(width, child->geometry().right() + 1 + kPanelRightMargin);
  }
  width = std::max(width, metrics.horizontalAdvance(Label4->text()) + 2 + 2 * kPanelRightMargin);
  width = std::max(width, metrics.horizontalAdvance(QStringLiteral("2000 characters left")) + blanks + 2 +
                              kPanelRightMargin);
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

void TForm1::ShowChart() {
  Image1->SetImage(session_->DisplayImage());
  actCopyImage->setEnabled(session_->HasImage());
}

void TForm1::FormCreate() {
  Form1->setWindowTitle(QStringLiteral("Vantile - Halvane Software"));
  MemoDataChange();
  cbSizeChange();
  // The session was made with the window, its PNG and GIF holders empty.
  SetSaveFilterIndex(2);
  BtnGenerate->click();
}

void TForm1::FormDestroy() { session_.reset(); }

void TForm1::BtnGenerateClick() {
  if (!session_) return;
  // The box always has a row selected; L is its first.
  const base::ErrorCorrectionLevel Level =
      ui::LevelAt(cbxErrCorrLevel->currentIndex()).value_or(base::ErrorCorrectionLevel::L);
  const QColor window = palette().color(QPalette::Base);
  std::optional<WaitCursor> wait(std::in_place);
  const ui::GenerateResult result =
      session_->Generate(MemoData->Text(), Level,
                         imaging::Rgb{static_cast<std::uint8_t>(window.red()), static_cast<std::uint8_t>(window.green()),
                                      static_cast<std::uint8_t>(window.blue())});
  ShowChart();
  wait.reset();
  // The reader's complaint, or why the service could not be reached; at start-up before the window shows.
  if (!result.error.isEmpty()) ShowMessage(result.error);
}

void TForm1::cbSizeChange() {
  if (const std::optional<int> size = ui::ChartSizeAt(cbSize->currentIndex())) session_->SetChartSize(*size);
}

void TForm1::cbSaveFormatChange() {
  if (const std::optional<base::SaveFormat> format = ui::SaveFormatAt(cbSaveFormat->currentIndex())) {
    const base::SaveFormatEntry& entry = base::SaveFormatOf(*format);
    SetSaveFilterIndex(entry.filterIndex);
    SetSaveSuffix(QString::fromLatin1(entry.suffix));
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
  const std::optional<base::SaveFormat> format = ui::SaveFormatAt(cbSaveFormat->currentIndex());
  if (!format) return;
  // JPEG and BMP turn an empty display into an empty bitmap, also when they fail; the view follows.
  const auto show = qScopeGuard([this] { ShowChart(); });
  session_->Save(files.first(), *format);
}

void TForm1::FormResize() {
  // Paint what is already waiting, so a window being dragged larger does not lag behind the mouse.
  if (isVisible()) QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

void TForm1::pnlBottomClick() {
  QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromUtf8(base::ContactAddress) +
                                 QStringLiteral("?subject=Vantile")));
}

std::unique_ptr<QMimeData> TForm1::CopyImageData() const { return ChartMimeData(session_->Shown(), QUrl()); }

std::unique_ptr<QMimeData> TForm1::DragImageData() {
  const ui::ShownChart chart = session_->Shown();
  if (chart.png.isEmpty()) return nullptr;
  QUrl file;
  if (!dragFolder_ || !dragFolder_->isValid()) dragFolder_ = std::make_unique<QTemporaryDir>();
  if (dragFolder_->isValid()) {
    const QString path = dragFolder_->filePath(QStringLiteral("vantile-qr.png"));
    try {
      // Replaced, never rewritten in place: a program still reading the last drag's file reads it whole.
      imaging::WriteFileAtomically(QFile::encodeName(path).toStdString(),
                                   {reinterpret_cast<const std::uint8_t*>(chart.png.constData()),
                                    static_cast<std::size_t>(chart.png.size())});
      file = QUrl::fromLocalFile(path);
    } catch (const std::exception&) {
      // No room for the file: the drag carries the bytes alone, which most programs take as well.
    }
  }
  return ChartMimeData(chart, file);
}

void TForm1::actCopyImageExecute() {
  if (std::unique_ptr<QMimeData> chart = CopyImageData()) QGuiApplication::clipboard()->setMimeData(chart.release());
}

void TForm1::Image1StartDrag() {
  std::unique_ptr<QMimeData> chart = DragImageData();
  if (!chart) return;
  auto* drag = new QDrag(Image1);  // Qt deletes it when the drag is over
  const QImage image = qvariant_cast<QImage>(chart->imageData());
  drag->setPixmap(QPixmap::fromImage(
      image.scaled(kDragPixmapSide, kDragPixmapSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  drag->setMimeData(chart.release());
  drag->exec(Qt::CopyAction);
}
