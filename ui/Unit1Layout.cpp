// The window's layout: every control in the place the window was drawn with, then fitted to its text, and
// the window to the screen.
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "imaging/ReadBackChart.h"
#include "ui/BoxRows.h"
#include "ui/ChartServiceText.h"
#include "ui/DataEditor.h"
#include "ui/ImageView.h"
#include "ui/Splitter.h"
#include "ui/Unit1.h"

namespace {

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
constexpr int kDesignLabel4Gap = 289 - (237 + 23);  // between the Save Image row and the trademark line
constexpr int kRowGap = 2;             // at the least between a control and one that grew down to it
constexpr int kReadBackPadding = 2;    // around the read-back line's text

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

// Moves each control down below every control above it whose columns it shares, with kRowGap between them,
// where one above grew into it; `controls` go from the top down. A control that fits where it was stays.
void KeepRowsApart(const std::vector<QWidget*>& controls) {
  for (std::size_t i = 0; i < controls.size(); ++i) {
    QWidget* lower = controls[i];
    int top = lower->y();
    for (std::size_t j = 0; j < i; ++j) {
      const QRect upper = controls[j]->geometry();
      if (upper.left() <= lower->geometry().right() && lower->x() <= upper.right()) {
        top = std::max(top, upper.bottom() + 1 + kRowGap);
      }
    }
    lower->move(lower->x(), top);
  }
}

}  // namespace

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

  // The panels are named before they take their places, as their accessible interfaces (panes, not the
  // frames Qt makes of a QFrame: AccessibleRoles) are chosen by name at the first notice of a change.
  pnlImage = new QFrame();
  pnlImage->setObjectName(QStringLiteral("pnlImage"));
  SetRaisedPanel(pnlImage);
  SetBackground(pnlImage, Qt::white);
  pnlImage->setMinimumWidth(kMinImagePanelWidth);
  {
    // The panel's own colours: its text black on its white, whatever the desktop's colours are.
    QPalette palette = pnlImage->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    pnlImage->setPalette(palette);
  }
  Image1 = new ui::ImageView(pnlImage);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setAccessibleName(QStringLiteral("QR Code"));
  // The read-back check's verdict, one line under the chart (more when the panel is too narrow for it).
  lblReadBack = new QLabel(pnlImage);
  lblReadBack->setObjectName(QStringLiteral("lblReadBack"));
  lblReadBack->setTextFormat(Qt::PlainText);  // it may quote what a chart reads as
  lblReadBack->setAlignment(Qt::AlignCenter);
  lblReadBack->setWordWrap(true);
  lblReadBack->setMargin(kReadBackPadding);
  // The room of the longest verdict across the panel as drawn, kept when the line is empty or shorter: the
  // chart, which fills the view as drawn, neither moves nor shrinks when its verdict comes.
  lblReadBack->setMinimumHeight(
      QFontMetrics(font())
          .boundingRect(QRect(0, 0, kImagePanelWidth - 2 - 2 * kReadBackPadding, 0), Qt::TextWordWrap,
                        QString::fromLatin1(imaging::kThinModulesVerdict))
          .height() +
      2 * kReadBackPadding);
  auto* imageLayout = new QVBoxLayout(pnlImage);
  imageLayout->setContentsMargins(0, 0, 0, 0);
  imageLayout->setSpacing(0);
  imageLayout->addWidget(Image1, 1);
  imageLayout->addWidget(lblReadBack);

  pnlMain = new QFrame();
  pnlMain->setObjectName(QStringLiteral("pnlMain"));
  SetRaisedPanel(pnlMain);
  pnlMain->installEventFilter(this);  // its resizes lay it out again (LayOutControlPanel)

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

  // Named before it takes its text and its place, as the panels above: it is a link (AccessibleRoles).
  pnlBottom = new QLabel();
  pnlBottom->setObjectName(QStringLiteral("pnlBottom"));
  pnlBottom->setTextFormat(Qt::PlainText);
  pnlBottom->setText(QString::fromUtf8(base::ContactAddress));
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
  pnlBottom->setAccessibleDescription(QStringLiteral("Writes a mail to this address"));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(Splitter1, 1);
  outer->addWidget(pnlBottom);

  BuildControlPanel();
  FitTexts();
  FitToScreen();
  // The editor takes its text at its final width: every change of width lays the text out anew.
  LayOutControlPanel();
  MemoData->setPlainText(QString::fromUtf8(base::HomePageAddress) + u'\n');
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

  // What a screen reader says of each control: the boxes are named by their labels (their buddies) and by
  // the row they show; the format box has no label, so its description says what it is.
  Label2->setBuddy(cbSize);
  Label3->setBuddy(cbxErrCorrLevel);
  cbSaveFormat->setAccessibleName(QStringLiteral("Save format"));
  cbSaveFormat->setAccessibleDescription(QStringLiteral("Save format: what Save Image writes"));
  MemoData->setAccessibleName(QStringLiteral("Text to encode"));
  MemoData->setAccessibleDescription(QStringLiteral("Up to 2000 characters; Ctrl+Return makes its chart"));

  setTabOrder(BtnGenerate, cbxErrCorrLevel);
  setTabOrder(cbxErrCorrLevel, MemoData);
  setTabOrder(MemoData, btnSaveImage);
  setTabOrder(btnSaveImage, cbSaveFormat);
  setTabOrder(cbSaveFormat, cbSize);
  BtnGenerate->setFocus();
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
  // Styles with larger metrics (Adwaita's boxes and buttons are 36 pixels high) ask for more height.
  for (QPushButton* button : {BtnGenerate, btnSaveImage}) {
    GrowTo(button, metrics.horizontalAdvance(button->text()) + buttonPadding,
           std::max(metrics.height() + 8, button->sizeHint().height()));
  }
  for (QComboBox* box : {cbSize, cbxErrCorrLevel, cbSaveFormat}) {
    GrowTo(box, box->sizeHint().width(), std::max(metrics.height() + 6, box->sizeHint().height()));
  }
  KeepApart(cbSize, BtnGenerate, 6);
  KeepApart(btnSaveImage, cbSaveFormat, 6);

  const int lineHeight = std::max(13, metrics.height());
  lblLLeft->resize(lblLLeft->width(), lineHeight);
  Label4->resize(Label4->width(), lineHeight);
  // Where the controls grew taller than they were drawn, the rows below them move down, and the panel's
  // foot with them.
  MemoData->move(MemoData->x(), lblLLeft->y() + lineHeight);
  KeepRowsApart({MemoData, Label1, Label2, BtnGenerate, cbSize, Label3, cbxErrCorrLevel, btnSaveImage, cbSaveFormat});
  controlPanelHeight_ = std::max(btnSaveImage->geometry().bottom(), cbSaveFormat->geometry().bottom()) + 1 +
                        kDesignLabel4Gap + lineHeight + 1;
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

void TForm1::FitToScreen() {
  // The window as drawn, the read-back line under the chart added; at the least, the control panel whole
  // beside the narrowest image panel.
  const int bottom = pnlBottom->height();
  const int line = lblReadBack->minimumHeight();
  const QSize drawn(kImagePanelWidth + kSplitterWidth + controlPanelWidth_,
                    std::max(kDesignClientHeight - kBottomPanelHeight + line, controlPanelHeight_) + bottom);
  const QSize least(kMinImagePanelWidth + kSplitterWidth + controlPanelWidth_, controlPanelHeight_ + bottom);
  // The frame is the window manager's and unknown until the window is on the screen: room is left for a
  // title bar and a border of the style's sizes.
  const QRect available = screen()->availableGeometry();
  const int border = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  const QSize room = available.size() - QSize(2 * border, style()->pixelMetric(QStyle::PM_TitleBarHeight) + border);
  setMinimumSize(least.boundedTo(room));
  // The image panel gives way first: the control panel keeps its width while the window fits.
  const QSize size = drawn.boundedTo(room).expandedTo(minimumSize());
  resize(size);
  Splitter1->setSizes({size.width() - kSplitterWidth - controlPanelWidth_, controlPanelWidth_});
  // A window as large as the screen goes where it fits whole, not where the system would centre a smaller one.
  if (size != drawn) move(available.topLeft());
}

void TForm1::LayOutControlPanel() {
  // lblLLeft and MemoData hang from the top edge, Label4 from the bottom, all three across the panel inside
  // its bevel; the rest keep their places.
  const int inner = std::max(0, pnlMain->width() - 2);
  lblLLeft->setGeometry(1, 1, inner, lblLLeft->height());
  MemoData->setGeometry(1, lblLLeft->geometry().bottom() + 1, inner, kDesignMemoHeight);
  Label4->setGeometry(1, pnlMain->height() - 1 - Label4->height(), inner, Label4->height());
}

