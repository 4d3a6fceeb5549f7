#pragma once

#include <QString>

namespace ui {

// The application title that the message boxes carry: the program file's name without its folder, cut at
// its first ".", its first letter upper case and the rest lower case ("/usr/bin/vantile" gives "Vantile").
// An empty name gives an empty title.
QString ApplicationTitle(const QString& programPath);

}  // namespace ui
