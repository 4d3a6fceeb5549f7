// The application title that the message boxes carry, from the program file's path.
#include <QTest>

#include "ui/ApplicationTitle.h"

// Each data row gives a program path and the title that ui::ApplicationTitle must return for it.
class ApplicationTitleTest : public QObject {
  Q_OBJECT

 private slots:
  void fromTheProgramFile_data();
  void fromTheProgramFile();
};

void ApplicationTitleTest::fromTheProgramFile_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("title");
  QTest::newRow("installed program") << "/usr/bin/vantile" << "Vantile";
  // Only the part before the first dot counts, and the expected title is capitalised, whatever the
  // file's case.
  QTest::newRow("upper case, cut at the first dot") << "/opt/VANTILE.bin.old" << "Vantile";
  QTest::newRow("name only") << "vantile" << "Vantile";
  // A name that starts with a dot has nothing before its first dot, so its title is empty, as for
  // an empty path.
  QTest::newRow("hidden file has no name") << "/tmp/.vantile" << "";
  QTest::newRow("no file at all") << "" << "";
}

void ApplicationTitleTest::fromTheProgramFile() {
  QFETCH(QString, path);
  QFETCH(QString, title);
  QCOMPARE(ui::ApplicationTitle(path), title);
}

QTEST_APPLESS_MAIN(ApplicationTitleTest)
#include "ApplicationTitleTest.moc"
