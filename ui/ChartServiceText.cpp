/*
 * Builds the sentences the window shows about the chart service: its address for a label and
 * tooltip, and the message when it cannot be reached, with a hint to start a local service where
 * that can help.
 */
#include "ui/ChartServiceText.h"

#include <QUrl>

#include "ui/LocalChartService.h"

namespace ui {

QString ChartServiceLabel(const QString& address) {
  const QUrl url(address);
  QString host = url.host();
  // Without a host there is no host and port to show, so the label falls back to the address as
  // the tooltip shows it.
  if (host.isEmpty()) return QStringLiteral("Uses the chart service at ") + ChartServiceToolTip(address);
  // An IPv6 host such as ::1 is bracketed, giving "[::1]:80", so its colons are not read as the
  // port's.
  if (host.contains(u':')) host = u'[' + host + u']';
  const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
  return QStringLiteral("Uses the chart service at %1:%2").arg(host).arg(port);
}

QString ChartServiceToolTip(const QString& address) {
  const QUrl url(address);
  // A valid URL loses any password before it is shown; an invalid one is shown as given.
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

QString UnreachableText(const QString& address, const chart::DownloadResult& download,
                        const std::optional<LocalChartService>& local, const QString& startFailure) {
  QString message = CannotReachText(address, QString::fromStdString(download.failure));
  // Where nothing listens, the user can start the service; something that listens and fails is another
  // matter, which starting the service would not mend.
  if (!startFailure.isEmpty()) {
    // A failed start outweighs the hint: telling the user to start it again would not help.
    message += u'\n' + startFailure;
  } else if (local && download.refused) {
    message += u'\n' + HowToStartText(*local);
  }
  return message;
}

}  // namespace ui
