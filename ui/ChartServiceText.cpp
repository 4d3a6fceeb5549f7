#include "ui/ChartServiceText.h"

#include <QUrl>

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

}  // namespace ui
