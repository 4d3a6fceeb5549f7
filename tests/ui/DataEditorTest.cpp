// The data editor's limit of 2,000 units, counted as the request sends the text (a line break is CR LF).
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QTest>

#include "ui/DataEditor.h"

using ui::DataEditor;

class DataEditorTest : public QObject {
  Q_OBJECT

 private slots:
  void typing_data();
  void typing();
  void paste_data();
  void paste();
  void inputMethodCommitIsCut();
  void textKeepsWhatWasTyped();
};

namespace {

// Builds a string of `count` letters 'a', each one UTF-16 unit, so A(1999) is 1,999 units long and
// leaves room for exactly one more.
QString A(int count) { return QString(count, u'a'); }

// An editor holding `text`, with the cursor at its end.
void Fill(DataEditor& editor, const QString& text) {
  editor.setPlainText(text);
  // With the cursor at the end, the keys and pastes in the tests add to the text instead of going
  // in before it.
  editor.moveCursor(QTextCursor::End);
}

}  // namespace

void DataEditorTest::typing_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<bool>("selectAll");
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("after");  // as Text() gives it
  QTest::newRow("the 2,000th character goes in") << A(1999) << false << int(Qt::Key_B) << 0 << A(1999) + "b";
  QTest::newRow("the 2,001st is refused") << A(2000) << false << int(Qt::Key_B) << 0 << A(2000);
  // 1,999 plus a line break counted as CR LF is 2,001, so the Return is refused whole and no lone
  // CR goes in.
  QTest::newRow("a line break needs room for 2") << A(1999) << false << int(Qt::Key_Return) << 0 << A(1999);
  // 1,998 plus 2 is exactly 2,000, so this break fits.
  QTest::newRow("a line break that fits") << A(1998) << false << int(Qt::Key_Return) << 0 << A(1998) + "\r\n";
  QTest::newRow("Shift+Enter is a line break too")
      << "ab" << false << int(Qt::Key_Return) << int(Qt::ShiftModifier) << "ab\r\n";
  // The selected 2,000 units are replaced, so the room is counted after they go: "z" alone is
  // left.
  QTest::newRow("typing over a selection when full") << A(2000) << true << int(Qt::Key_Z) << 0 << "z";
  // Deleting is never refused, even at the limit, and it brings the length down to 1,999.
  QTest::newRow("deleting when full") << A(2000) << false << int(Qt::Key_Backspace) << 0 << A(1999);
}

void DataEditorTest::typing() {
  QFETCH(QString, before);
  QFETCH(bool, selectAll);
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(QString, after);
  DataEditor editor;
  Fill(editor, before);
  if (selectAll) editor.selectAll();
  QTest::keyClick(&editor, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
  QCOMPARE(editor.Text(), after);
  // Length() must count the same units that Text() holds, with each line break counted as 2.
  QCOMPARE(editor.Length(), after.size());
}

void DataEditorTest::paste_data() {
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("pasted");
  QTest::addColumn<QString>("after");
  QTest::newRow("cut at the limit") << "" << A(2500) << A(2000);
  QTest::newRow("fits whole") << "ab" << "cd" << "abcd";
  // 1,990 + "line1" (5) + CR LF (2) + "lin" (3) = 2,000, and the rest of the paste is dropped.
  QTest::newRow("line breaks count 2") << A(1990) << "line1\r\nline2" << A(1990) + "line1\r\nlin";
  // The break would make 1,999 + 2 = 2,001, and the paste stops there, so the "zz" after it does
  // not go in either.
  QTest::newRow("no half line break") << A(1999) << "\r\nzz" << A(1999);
  QTest::newRow("CR alone and LF alone are line breaks") << "" << "a\rb\nc" << "a\r\nb\r\nc";
  // One pair brings the 1,997 to 1,999. The second pair would make 2,001, so neither of its halves
  // goes in.
  QTest::newRow("no half surrogate pair") << A(1997) << QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80")
                                          << A(1997) + QString::fromUtf8("\xF0\x9F\x98\x80");
  QTest::newRow("nothing when full") << A(2000) << "x" << A(2000);
}

void DataEditorTest::paste() {
  QFETCH(QString, before);
  QFETCH(QString, pasted);
  QFETCH(QString, after);
  DataEditor editor;
  Fill(editor, before);
  QApplication::clipboard()->setText(pasted);
  // Checks that the clipboard took the text, so a failure below points at the editor and not at
  // the clipboard.
  QCOMPARE(QApplication::clipboard()->text(), pasted);
  editor.paste();
  QCOMPARE(editor.Text(), after);
  QCOMPARE(editor.Length(), after.size());
}

void DataEditorTest::inputMethodCommitIsCut() {
  // An input method hands over a whole phrase at once; only what fits goes in.
  DataEditor editor;
  Fill(editor, A(1998));
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD"));
  QApplication::sendEvent(&editor, &commit);
  // The commit brings three characters of one unit each to 1,998, and only the first two go in.
  QCOMPARE(editor.Text(), A(1998) + QString::fromUtf8("\xE6\x9D\xB1\xE4\xBA\xAC"));
  QCOMPARE(editor.Length(), 2000);
}

void DataEditorTest::textKeepsWhatWasTyped() {
  // No-break spaces and tabs stay; the last line break stays; lines come joined by CR LF.
  const QString typed = QString::fromUtf8("a\xC2\xA0" "b\tc\n\nd\n");
  DataEditor editor;
  editor.setPlainText(typed);
  // The empty line between the two line breaks stays, and each break comes out as CR LF.
  QCOMPARE(editor.Text(), QString::fromUtf8("a\xC2\xA0" "b\tc\r\n\r\nd\r\n"));
  QCOMPARE(editor.Length(), editor.Text().size());
}

QTEST_MAIN(DataEditorTest)
#include "DataEditorTest.moc"
