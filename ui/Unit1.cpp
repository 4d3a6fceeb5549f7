// The main window's handlers and their wiring: the actions and keys, and what each control's notice runs.
#include "ui/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopeGuard>
#include <QUrl>
#include <cstdint>
#include <exception>
#include <optional>

#include "ui/AccessibleRoles.h"
#include "ui/BatchWindow.h"
#include "ui/BoxRows.h"
#include "ui/ChartCheck.h"
#include "ui/ChartExport.h"
#include "ui/ChartSession.h"
#include "ui/DataEditor.h"
#include "ui/ImageView.h"
#include "ui/MessageBoxes.h"
#include "ui/WindowColour.h"

TForm1* Form1 = nullptr;

namespace {

// Keeps the wait cursor up for as long as it lives.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

QAction* NewAction(QObject* parent, const char* name, const QString& text, const QList<QKeySequence>& keys,
                   Qt::ShortcutContext context) {
  auto* action = new QAction(text, parent);
  action->setObjectName(QString::fromLatin1(name));
  action->setShortcuts(keys);
  action->setShortcutContext(context);
  return action;
}

}  // namespace

TForm1::TForm1(std::string serviceAddress, QWidget* parent)
    : TForm1(ui::ChartSessionSettings(std::move(serviceAddress)), parent) {}

TForm1::TForm1(const ui::ChartSessionSettings& settings, QWidget* parent)
    : QWidget(parent),
      SavePictureDialog1(this),
      serviceAddress_(settings.serviceAddress),
      session_(std::make_unique<ui::ChartSession>(settings)),
      export_(std::make_unique<ui::ChartExport>()) {
  Form1 = this;
  ui::InstallAccessibleRoles();
  BuildLayout();
  check_ = new ui::ChartCheck(lblReadBack, Image1, this);
  BuildActions();
  // Connected last, so that building the window runs none of the handlers.
  ConnectHandlers();
  FormCreate();
}

TForm1::~TForm1() {
  FormDestroy();
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildActions() {
  actCopyImage = NewAction(this, "actCopyImage", QStringLiteral("Copy Image"),
                           {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)}, Qt::WindowShortcut);
  actCopyImage->setEnabled(false);
  connect(actCopyImage, &QAction::triggered, this, [this] { actCopyImageExecute(); });

  actSaveImage =
      NewAction(this, "actSaveImage", QStringLiteral("Save Image..."), {QKeySequence::Save}, Qt::WindowShortcut);
  connect(actSaveImage, &QAction::triggered, btnSaveImage, &QPushButton::click);

  // Shift+Return stays a plain line break; Ctrl+Return is not one the editor takes.
  actGenerate = NewAction(MemoData, "actGenerate", QStringLiteral("Generate"),
                          {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)},
                          Qt::WidgetShortcut);
  connect(actGenerate, &QAction::triggered, BtnGenerate, &QPushButton::click);
  MemoData->addAction(actGenerate);

  // The Menu key opens the focused control's context menu on its own (Qt's X11 and Wayland platforms send
  // one); Shift+F10, its stand-in on keyboards without it, is ours to send.
  actContextMenu = NewAction(this, "actContextMenu", QStringLiteral("Context Menu"),
                             {QKeySequence(Qt::SHIFT | Qt::Key_F10)}, Qt::WindowShortcut);
  connect(actContextMenu, &QAction::triggered, this, [this] { OpenContextMenuFromKeyboard(); });

  actMakeCharts = NewAction(this, "actMakeCharts", QStringLiteral("Make Charts from a List..."),
                            {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)}, Qt::WindowShortcut);
  connect(actMakeCharts, &QAction::triggered, this, [this] { actMakeChartsExecute(); });
  auto* beforeMakeCharts = new QAction(this);
  beforeMakeCharts->setSeparator(true);

  // The window's list makes the shortcuts work wherever the focus is; the view's list is its context menu.
  addActions({actCopyImage, actSaveImage, actContextMenu, actMakeCharts});
  Image1->addActions({actCopyImage, actSaveImage, beforeMakeCharts, actMakeCharts});
  MemoData->SetMenuActions({actMakeCharts});
  Image1->SetCopyAction(actCopyImage);
  connect(Image1, &ui::ImageView::dragStarted, this, [this] { Image1StartDrag(); });
}

void TForm1::ConnectHandlers() {
  connect(BtnGenerate, &QPushButton::clicked, this, [this] { BtnGenerateClick(); });
  connect(cbxErrCorrLevel, &QComboBox::activated, this, [this] { BtnGenerateClick(); });
  connect(MemoData, &QPlainTextEdit::textChanged, this, [this] { MemoDataChange(); });
  connect(btnSaveImage, &QPushButton::clicked, this, [this] {
    try {
      btnSaveImageClick();
    } catch (const std::exception& error) {
      ui::ShowApplicationError(error);
    }
  });
  connect(cbSaveFormat, &QComboBox::activated, this, [this] { cbSaveFormatChange(); });
  connect(cbSize, &QComboBox::activated, this, [this] { cbSizeChange(); });
  pnlBottom->installEventFilter(this);  // its clicks
  for (QComboBox* box : {cbSize, cbxErrCorrLevel, cbSaveFormat}) box->installEventFilter(this);  // the Menu key
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // A box takes every context menu event without a menu of its own to show, so none reaches the window.
  if (event->type() == QEvent::ContextMenu && qobject_cast<QComboBox*>(watched) != nullptr &&
      static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
    OpenChartMenu();
    return true;
  }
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

void TForm1::OpenContextMenuFromKeyboard() {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || focus->window() != this) focus = this;
  const QPoint at = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
  QContextMenuEvent event(QContextMenuEvent::Keyboard, at, focus->mapToGlobal(at));
  QApplication::sendEvent(focus, &event);
}

void TForm1::contextMenuEvent(QContextMenuEvent* event) {
  if (event->reason() != QContextMenuEvent::Keyboard || !Image1->isVisible()) {
    event->ignore();
    return;
  }
  OpenChartMenu();
}

void TForm1::OpenChartMenu() {
  const QPoint centre = Image1->rect().center();
  QContextMenuEvent forwarded(QContextMenuEvent::Keyboard, centre, Image1->mapToGlobal(centre));
  QApplication::sendEvent(Image1, &forwarded);
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

QFileDialog* TForm1::SaveDialog() { return SavePictureDialog1.Dialog(); }

void TForm1::ShowChart() {
  Image1->SetImage(session_->DisplayImage());
  actCopyImage->setEnabled(session_->HasImage());
}

void TForm1::FormCreate() {
  Form1->setWindowTitle(QStringLiteral("Vantile - Halvane Software"));
  MemoDataChange();
  cbSizeChange();
  // The session was made with the window, its PNG and GIF holders empty.
  SavePictureDialog1.SetFilterIndex(2);
  BtnGenerate->click();
}

void TForm1::FormDestroy() {
  // A run of many charts ends before the service it asks, which the session may have started, stops.
  delete batchWindow_;
  batchWindow_ = nullptr;
  session_.reset();
}

void TForm1::BtnGenerateClick() {
  if (!session_) return;
  // The box always has a row selected; L is its first.
  const base::ErrorCorrectionLevel Level =
      ui::LevelAt(cbxErrCorrLevel->currentIndex()).value_or(base::ErrorCorrectionLevel::L);
  // Read now, not remembered: the user may have picked another format since the last request.
  const base::AnswerFormat format = ui::FetchedFormatAt(cbSaveFormat->currentIndex());
  std::optional<WaitCursor> wait(std::in_place);
  const ui::GenerateResult result = session_->Generate(MemoData->Text(), Level, format, ui::WindowColour(*this));
  ShowChart();
  const imaging::Bitmap* shown = session_->Display().Get();
  check_->Check(shown != nullptr ? *shown : imaging::Bitmap(), session_->ShownData(), session_->ShownText());
  wait.reset();
  // The reader's complaint, or why the service could not be reached; at start-up before the window shows.
  if (!result.error.isEmpty()) ui::ShowMessage(result.error);
}

void TForm1::cbSizeChange() {
  if (const std::optional<int> size = ui::ChartSizeAt(cbSize->currentIndex())) session_->SetChartSize(*size);
}

void TForm1::cbSaveFormatChange() {
  if (const std::optional<base::SaveFormat> format = ui::SaveFormatAt(cbSaveFormat->currentIndex())) {
    SavePictureDialog1.Follow(*format);
  }
  BtnGenerate->click();
}

void TForm1::MemoDataChange() {
  lblLLeft->setText(QString::number(ui::DataEditor::MaxLength - MemoData->Length()) +
                    QStringLiteral(" characters left   "));
}

void TForm1::btnSaveImageClick() {
  const std::optional<QString> file = SavePictureDialog1.Run();
  if (!file) return;
  const std::optional<base::SaveFormat> format = ui::SaveFormatAt(cbSaveFormat->currentIndex());
  if (!format) return;
  // JPEG and BMP turn an empty display into an empty bitmap, also when they fail; the view follows.
  const auto show = qScopeGuard([this] { ShowChart(); });
  session_->Save(*file, *format);
}

void TForm1::FormResize() {
  // Paint what is already waiting, so a window being dragged larger does not lag behind the mouse.
  if (isVisible()) QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

void TForm1::pnlBottomClick() {
  QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + QString::fromUtf8(base::ContactAddress) +
                                 QStringLiteral("?subject=Vantile")));
}

std::unique_ptr<QMimeData> TForm1::CopyImageData() const {
  return ui::ChartExport::CopyData(ui::ShownChartOf(*session_));
}

std::unique_ptr<QMimeData> TForm1::DragImageData() { return export_->DragData(ui::ShownChartOf(*session_)); }

void TForm1::actCopyImageExecute() { ui::ChartExport::Copy(ui::ShownChartOf(*session_)); }

void TForm1::Image1StartDrag() { export_->Drag(ui::ShownChartOf(*session_), Image1); }

void TForm1::actMakeChartsExecute() {
  if (batchWindow_ == nullptr) {
    batchWindow_ = new ui::BatchWindow(
        ui::BatchService{serviceAddress_, session_->Settings().limits, session_->LocalService()}, this);
  }
  if (!batchWindow_->isVisible()) {
    batchWindow_->TakeChartSettings(cbSize->currentIndex(), cbxErrCorrLevel->currentIndex(),
                                    cbSaveFormat->currentIndex());
  }
  batchWindow_->show();
  batchWindow_->raise();
  batchWindow_->activateWindow();
}
