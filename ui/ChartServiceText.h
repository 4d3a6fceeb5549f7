#pragma once

#include <QString>
#include <optional>

#include "chart/DownloadToStream.h"
#include "ui/LocalChartService.h"

namespace ui {

// The label that says where the window sends the text: "Uses the chart service at HOST:PORT", with the
// port the scheme implies when the address names none (80 for http, 443 for https) and an IPv6 host in
// brackets. An address without a host is shown as it stands.
QString ChartServiceLabel(const QString& address);

// The address as the label's tooltip shows it: whole, except for a password in it, which is left out.
QString ChartServiceToolTip(const QString& address);

// What Generate says when no answer came: "Cannot reach the chart service at ADDRESS: REASON", with the
// address as the tooltip shows it and libcurl's reason as it stands.
QString CannotReachText(const QString& address, const QString& reason);

// How a user starts the service at `local` by hand, as one line: enabling the user socket unit where it
// listens, else running vantile-chartd on that address.
QString HowToStartText(const LocalChartService& local);

// The whole message for a download from `address` that brought nothing: CannotReachText with libcurl's
// reason, then on a second line `startFailure`, what a start of the service ran into, when there is one, or
// else HowToStartText when nothing listens (the connection was refused) where `local` could serve.
QString UnreachableText(const QString& address, const chart::DownloadResult& download,
                        const std::optional<LocalChartService>& local, const QString& startFailure = {});

}  // namespace ui
