// The QR Code symbol for a chart: libqrencode's module matrix for the symbol text at a level.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "service/Answer.h"
#include "service/ChartQuery.h"
#include "service/render/SymbolText.h"

namespace service {

struct QrSymbol {
  int version = 0;                  // 1..40
  int size = 0;                     // modules per side, 17 + 4 * version
  std::vector<std::uint8_t> dark;   // size * size, row by row; 1 for a dark module, 0 for a light one
};

// The smallest symbol that holds `text` at `level`: an ECI designator first when text.eci is not 0, then the
// bytes in 8-bit mode, except runs of digits or of upper-case letters (the alphanumeric set) that take the
// numeric or alphanumeric mode wherever that makes the symbol smaller; a reader gets the same bytes back.
// Data too long for version 40 at the level is a 400 Answer naming the level's limit.
// Throws std::bad_alloc when libqrencode runs out of memory, std::runtime_error on its other failures.
std::variant<QrSymbol, Answer> EncodeQrSymbol(const SymbolText& text, Level level);

// The most bytes version 40 holds at `level` in one 8-bit segment, after a designator when `withEci`.
int MaxSymbolBytes(Level level, bool withEci);

}  // namespace service
