#pragma once

#include <string>
#include <string_view>

#include "imaging/Bitmap.h"

namespace imaging {

// What reading a chart back came to.
enum class ReadBack {
  AsTyped,      // it carries the bytes sent, and its modules are at least 2 pixels wide
  ThinModules,  // it carries the bytes sent, but its modules are 1 pixel wide: printers and phones lose them
  NoSymbol,     // no QR Code can be read in it
  OtherText,    // it carries something else than what was sent
};

// The read-back check's verdict: its kind and the one line that says it to the user, exactly one of
//   "Scans as typed."
//   "Scans as typed, but its modules are only 1 pixel wide: choose a larger size or a lower error correction
//    before printing it." (one line)
//   "Does not scan: " and why
//   "Scans as other text: " and the start of what it reads, in quotes
struct ReadBackVerdict {
  ReadBack kind = ReadBack::NoSymbol;
  std::string text;  // UTF-8
};

// The longest verdict: the one for charts whose modules are 1 pixel wide.
inline constexpr char kThinModulesVerdict[] =
    "Scans as typed, but its modules are only 1 pixel wide: choose a larger size or a lower error correction "
    "before printing it.";

// Reads the QR Code in `chart` (the answer's bitmap, at the size the service sent) with ZXing and compares
// what it carries with `sent`, the data bytes the request carried (chart::ChartData: UTF-8). A symbol that
// declares its character set (an ECI) must read as the same text; one that declares none must carry the
// same bytes, which is what readers of undeclared data then see. The module width is measured on the
// symbol's top-left finder pattern, to the nearest pixel.
//
// Works on its arguments alone, so it may run on any thread; an empty bitmap does not scan. Throws nothing
// but std::bad_alloc.
ReadBackVerdict ReadBackChart(const Bitmap& chart, std::string_view sent);

}  // namespace imaging
