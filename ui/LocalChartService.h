#pragma once

#include <QString>
#include <optional>

namespace ui {

// A chart service that this machine can run for the window: vantile-chartd on a loopback address.
struct LocalChartService {
  QString listen;  // where it listens, as vantile-chartd's --listen takes it: "127.0.0.1:8707", "[::1]:8707"
  // The user socket unit (packaging/vantile-chartd.socket) listens there, so enabling it starts this service.
  bool socketUnitServes = false;
};

// The service at `address` when a vantile-chartd on this machine can be it: an http address on 127.0.0.1,
// [::1] or localhost, with the path /chart and nothing else (no user, query or fragment); the port is the
// address's own, 80 when it names none. Anything else, a chart service elsewhere or behind another path,
// gives nothing.
//
// localhost is served on 127.0.0.1: the service listens on one address, the IPv4 loopback is there on every
// machine (the IPv6 one can be switched off), and a client of localhost that finds ::1 refusing tries
// 127.0.0.1 next, as libcurl does at once.
std::optional<LocalChartService> LocalChartServiceAt(const QString& address);

// The vantile-chartd that the window may start: the one in the folder of the program's own executable.
QString ServiceProgramBesideThisProgram();

}  // namespace ui
