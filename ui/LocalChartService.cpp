#include "ui/LocalChartService.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>

namespace ui {

namespace {

constexpr int kSocketUnitPort = 8707;  // ListenStream= of packaging/vantile-chartd.socket, on 127.0.0.1

}  // namespace

std::optional<LocalChartService> LocalChartServiceAt(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("http") || url.path() != QLatin1String("/chart") ||
      !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment()) {
    return std::nullopt;
  }
  QString host = url.host();  // lower case, an IPv6 address without its brackets
  if (host == QLatin1String("localhost")) host = QStringLiteral("127.0.0.1");
  if (host == QLatin1String("::1")) {
    host = QStringLiteral("[::1]");
  } else if (host != QLatin1String("127.0.0.1")) {
    return std::nullopt;
  }
  const int port = url.port(80);
  if (port <= 0) return std::nullopt;  // port 0 would have the service pick one the address does not name
  return LocalChartService{host + u':' + QString::number(port),
                           host == QLatin1String("127.0.0.1") && port == kSocketUnitPort};
}

QString ServiceProgramBesideThisProgram() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vantile-chartd"));
}

}  // namespace ui
