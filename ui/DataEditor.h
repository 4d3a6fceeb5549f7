#pragma once

#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QStringView>

#include "chart/RequestChart.h"

class QAction;

namespace ui {

// The data editor: plain text, word wrap on, Tab moves the focus on, at most MaxLength UTF-16 units.
//
// The text is counted as the request sends it, with every line break as CR LF (2 units). Typing that would
// pass the limit is refused; a paste, a drop or an input-method commit is cut at the limit (never inside a
// surrogate pair or a line break).
class DataEditor : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int MaxLength = static_cast<int>(chart::kMaxTextLength);

  explicit DataEditor(QWidget* parent = nullptr);

  // Actions that its context menu offers after the editor's own, below a separator.
  void SetMenuActions(QList<QAction*> actions) { menuActions_ = std::move(actions); }

  // The whole text with its lines joined by CR LF, every character kept as typed.
  QString Text() const;
  // The length of Text() in UTF-16 units, without building it.
  int Length() const;

  // The longest start of `text` (its line breaks already made "\n") that takes at most `room` units when a
  // line break counts 2.
  static QString CutToFit(const QString& text, int room);
  // `text` with CR LF, CR and the paragraph separator each made "\n", as the editor stores a line break.
  static QString NormaliseLineBreaks(QString text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // Units that may take the place of the selection.
  int Room() const;

  QList<QAction*> menuActions_;
};

}  // namespace ui
