// Which chart service addresses a vantile-chartd of this machine can serve, and where it listens then.
#include <QTest>

#include "ui/LocalChartService.h"

class LocalChartServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void localService_data();
  void localService();
};

void LocalChartServiceTest::localService_data() {
  QTest::addColumn<QString>("address");
  QTest::addColumn<QString>("listen");  // where the window starts vantile-chartd; empty: it cannot
  QTest::addColumn<bool>("socketUnitServes");
  QTest::newRow("the default service: the socket unit's address") << "http://127.0.0.1:8707/chart" << "127.0.0.1:8707"
                                                                  << true;
  QTest::newRow("localhost is served on 127.0.0.1") << "http://LocalHost:8707/chart" << "127.0.0.1:8707" << true;
  QTest::newRow("another port: no socket unit there") << "http://127.0.0.1:9000/chart" << "127.0.0.1:9000" << false;
  QTest::newRow("IPv6 loopback, in brackets") << "http://[::1]:8707/chart" << "[::1]:8707" << false;
  QTest::newRow("no port: http's") << "http://127.0.0.1/chart" << "127.0.0.1:80" << false;
  for (const char* elsewhere :
       {"https://127.0.0.1:8707/chart", "http://charts.example:8707/chart", "http://127.0.0.2:8707/chart",
        "http://127.0.0.1:8707/qr/chart", "http://127.0.0.1:8707/chart/", "http://127.0.0.1:8707/chart?x=1",
        "http://user:pass@127.0.0.1:8707/chart", "http://127.0.0.1:0/chart", "not an address"}) {
    QTest::newRow(elsewhere) << elsewhere << "" << false;
  }
}

void LocalChartServiceTest::localService() {
  QFETCH(QString, address);
  QFETCH(QString, listen);
  QFETCH(bool, socketUnitServes);
  const std::optional<ui::LocalChartService> local = ui::LocalChartServiceAt(address);
  QCOMPARE(local.has_value(), !listen.isEmpty());
  if (!local) return;
  QCOMPARE(local->listen, listen);
  QCOMPARE(local->socketUnitServes, socketUnitServes);
}

QTEST_APPLESS_MAIN(LocalChartServiceTest)
#include "LocalChartServiceTest.moc"
