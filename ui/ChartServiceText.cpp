#include "ui/ChartServiceText.h"

#include <QUrl>

#include "ui/LocalChartService.h"

namespace ui {

QString ChartServiceLabel(const QString& address) {
  const QUrl url(address);
  QString host = url.host();
  if (host.isEmpty()) return QStringLiteral("Uses the chart service at ") + ChartServiceToolTip(address);
  if (host.contains(u':')) host = u'[' + host + u']';
  const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
  return QStringLiteral("Uses the chart service at %1:%2").arg(host).arg(port);
}

QString ChartServiceToolTip(const QString& address) {
  const QUrl url(address);
  return url.isValid() ? url.toString(QUrl::RemovePassword) : address;
}

QString CannotReachText(const QString& address, const QString& reason) {
  return QStringLiteral("Cannot reach the chart service at %1: %2").arg(ChartServiceToolTip(address), reason);
}

QString HowToStartText(const LocalChartService& local) {
  const QString run = QStringLiteral("\"vantile-chartd --listen %1\"").arg(local.listen);
  if (local.socketUnitServes) {
    return QStringLiteral("To start it, run \"systemctl --user enable --now vantile-chartd.socket\" or %1.").arg(run);
  }
  return QStringLiteral("To start it, run %1.").arg(run);
}

}  // namespace ui
