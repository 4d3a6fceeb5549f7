// The settings fixed when the program is built. Their values are compiled into one generated object
// (cmake/BuildSettings.cpp.in), so a build with other values differs in that object alone. Change them with
// -DVANTILE_CHART_SERVICE_ADDRESS=... and the like; nothing of this is read at run time.
#pragma once

namespace base {

// Address of the chart service's chart resource; the query follows directly after it.
extern const char ChartServiceAddress[];

// The web address the editor starts with.
extern const char HomePageAddress[];

// The maker's mail address, shown at the bottom of the window and used for the mail link.
extern const char ContactAddress[];

}  // namespace base
