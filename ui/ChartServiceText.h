#pragma once

#include <QString>

namespace ui {

// The label that says where the window sends the text: "Uses the chart service at HOST:PORT", with the
// port the scheme implies when the address names none (80 for http, 443 for https) and an IPv6 host in
// brackets. An address without a host is shown as it stands.
QString ChartServiceLabel(const QString& address);

// The address as the label's tooltip shows it: whole, except for a password in it, which is left out.
QString ChartServiceToolTip(const QString& address);

}  // namespace ui
