// What the window says about its chart service: the label and its tooltip, the message when it cannot be
// reached, and how to start one.
#include <QTest>

#include "ui/ChartServiceText.h"
#include "ui/LocalChartService.h"

class ChartServiceTextTest : public QObject {
  Q_OBJECT

 private slots:
  void labelAndToolTip_data();
  void labelAndToolTip();
  void cannotReach();
  void howToStart_data();
  void howToStart();
};

void ChartServiceTextTest::labelAndToolTip_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("toolTip");
  QTest::newRow("the default service") << "http://127.0.0.1:8707/chart" << "Uses the chart service at 127.0.0.1:8707"
                                       << "http://127.0.0.1:8707/chart";
  QTest::newRow("no port: http's") << "http://charts.example/chart" << "Uses the chart service at charts.example:80"
                                   << "http://charts.example/chart";
  QTest::newRow("no port: https's") << "https://charts.example/chart"
                                    << "Uses the chart service at charts.example:443" << "https://charts.example/chart";
  QTest::newRow("IPv6 in brackets") << "http://[::1]:8707/chart" << "Uses the chart service at [::1]:8707"
                                    << "http://[::1]:8707/chart";
  QTest::newRow("no password shown") << "http://user:secret@charts.example:81/chart"
                                     << "Uses the chart service at charts.example:81"
                                     << "http://user@charts.example:81/chart";
}

void ChartServiceTextTest::labelAndToolTip() {
  QFETCH(QString, address);
  QFETCH(QString, label);
  QFETCH(QString, toolTip);
  QCOMPARE(ui::ChartServiceLabel(address), label);
  QCOMPARE(ui::ChartServiceToolTip(address), toolTip);
}

void ChartServiceTextTest::cannotReach() {
  QCOMPARE(ui::CannotReachText(QStringLiteral("http://user:secret@127.0.0.1:9/chart"), QStringLiteral("Refused")),
           QStringLiteral("Cannot reach the chart service at http://user@127.0.0.1:9/chart: Refused"));
}

void ChartServiceTextTest::howToStart_data() {
  QTest::addColumn<QString>("listen");
  QTest::addColumn<bool>("socketUnitServes");
  QTest::addColumn<QString>("howToStart");
  QTest::newRow("where the socket unit listens: the unit, or the program")
      << "127.0.0.1:8707" << true
      << "To start it, run \"systemctl --user enable --now vantile-chartd.socket\" or \"vantile-chartd --listen "
         "127.0.0.1:8707\".";
  QTest::newRow("elsewhere: the program") << "[::1]:9000" << false
                                          << "To start it, run \"vantile-chartd --listen [::1]:9000\".";
}

void ChartServiceTextTest::howToStart() {
  QFETCH(QString, listen);
  QFETCH(bool, socketUnitServes);
  QFETCH(QString, howToStart);
  QCOMPARE(ui::HowToStartText(ui::LocalChartService{listen, socketUnitServes}), howToStart);
}

QTEST_APPLESS_MAIN(ChartServiceTextTest)
#include "ChartServiceTextTest.moc"
