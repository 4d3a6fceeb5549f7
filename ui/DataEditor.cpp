/*
 * A plain-text editor that counts its text as the request sends it, with every line break as CR
 * LF, and keeps that count within MaxLength. Length and Room work the count out from the document
 * without building the text. Typed keys that would pass the limit are refused with a beep. Pasted,
 * dropped and input-method text is first made to use "\n" for its line breaks, then cut by
 * CutToFit to what Room allows. Text joins the blocks with CR LF for sending, and the context menu
 * adds the window's actions after Qt's own.
 */
#include "ui/DataEditor.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace ui {

DataEditor::DataEditor(QWidget* parent) : QPlainTextEdit(parent) {
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setTabChangesFocus(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

QString DataEditor::Text() const {
  // toRawText, not toPlainText: the latter turns no-break spaces into plain ones.
  QString text = document()->toRawText();
  text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
  return text;
}

int DataEditor::Length() const {
  // characterCount holds every character plus one separator per block; a separator is sent as 2 units and
  // the last block has none.
  const QTextDocument* doc = document();
  // Every block but the last ends in a separator that characterCount counts once; adding
  // blockCount and taking off 2 counts those separators twice and drops the last block's. For
  // example, "ab", a break, then "cd" gives 6 + 2 - 2 = 6, the length of "ab\r\ncd". An empty
  // document gives 1 + 1 - 2 = 0.
  return doc->characterCount() + doc->blockCount() - 2;
}

QString DataEditor::NormaliseLineBreaks(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  text.replace(QChar::ParagraphSeparator, u'\n');
  return text;
}

QString DataEditor::CutToFit(const QString& text, int room) {
  int used = 0;
  qsizetype end = 0;
  while (end < text.size()) {
    // A line break costs 2 units but is one character, so `end` moves on by 1. A surrogate pair
    // costs 2 and moves on by 2, so a cut never splits it. For example, "a\nb" with room 2 keeps
    // only "a", because the break would take the count to 3.
    int units = text[end] == u'\n' ? 2 : 1;
    if (text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate()) units = 2;
    if (used + units > room) break;
    used += units;
    end += text[end] == u'\n' ? 1 : units;
  }
  return text.left(end);
}

int DataEditor::Room() const {
  const QTextCursor cursor = textCursor();
  // This counts the selection in document positions. For example, "b", a break, "c" is 3 positions
  // across two blocks, so the block difference adds 1 to make the 4 units it is sent as.
  int selected = cursor.selectionEnd() - cursor.selectionStart();
  if (selected > 0) {
    // Positions count a line break once; it is sent twice.
    selected += document()->findBlock(cursor.selectionEnd()).blockNumber() -
                document()->findBlock(cursor.selectionStart()).blockNumber();
  }
  return MaxLength - Length() + selected;
}

void DataEditor::keyPressEvent(QKeyEvent* event) {
  const bool lineBreak = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const QString text = event->text();
  const bool typed = !text.isEmpty() && text[0].isPrint() && !(event->modifiers() & Qt::ControlModifier);
  if (lineBreak || typed) {
    // A key's text counts its UTF-16 units, and Return or Enter counts the 2 units of CR LF.
    const int units = lineBreak ? 2 : static_cast<int>(text.size());
    if (units > Room()) {
      QApplication::beep();
      event->accept();
      return;
    }
  }
  if (lineBreak && (event->modifiers() & Qt::ShiftModifier)) {
    // Shift+Enter would store a line separator, which the request would not send as a line break.
    QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier, event->text(),
                    event->isAutoRepeat(), static_cast<quint16>(event->count()));
    QPlainTextEdit::keyPressEvent(&plain);
    // The copy's verdict is passed back, so the original event propagates just as the plain one
    // would.
    event->setAccepted(plain.isAccepted());
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void DataEditor::insertFromMimeData(const QMimeData* source) {
  if (source == nullptr || !source->hasText()) return;
  const QString whole = NormaliseLineBreaks(source->text());
  const QString fitting = CutToFit(whole, Room());
  // When nothing fits, nothing is inserted. A partial fit still beeps but inserts the start that
  // fits.
  if (fitting.isEmpty() && !whole.isEmpty()) {
    QApplication::beep();
    return;
  }
  if (fitting.size() < whole.size()) QApplication::beep();
  QMimeData cut;
  cut.setText(fitting);
  QPlainTextEdit::insertFromMimeData(&cut);
}

void DataEditor::inputMethodEvent(QInputMethodEvent* event) {
  const QString commit = NormaliseLineBreaks(event->commitString());
  const QString fitting = CutToFit(commit, Room());
  // A commit that fits whole goes through unchanged, along with its preedit.
  if (fitting.size() == commit.size()) {
    QPlainTextEdit::inputMethodEvent(event);
    return;
  }
  QApplication::beep();
  // The replacement keeps the preedit text and its attributes and swaps in only the shortened
  // commit.
  QInputMethodEvent cut(event->preeditString(), event->attributes());
  cut.setCommitString(fitting, event->replacementStart(), event->replacementLength());
  QPlainTextEdit::inputMethodEvent(&cut);
}

void DataEditor::contextMenuEvent(QContextMenuEvent* event) {
  // Qt's own menu of the editor, made for this opening (its items follow the selection and the clipboard).
  QMenu* menu = createStandardContextMenu(event->pos());
  if (!menuActions_.isEmpty()) {
    menu->addSeparator();
    menu->addActions(menuActions_);
  }
  // The menu deletes itself once closed, because popup returns at once and a fresh menu is made
  // for each opening.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace ui
