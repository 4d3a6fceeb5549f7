// The bytes a chart's symbol carries, and the ECI designator that declares their character set.
#pragma once

#include <string>
#include <variant>

#include "service/Answer.h"
#include "service/ChartQuery.h"

namespace service {

struct SymbolText {
  std::string bytes;  // what goes into the symbol
  int eci = 0;        // 0: no designator; 3 ISO-8859-1, 20 Shift_JIS, 26 UTF-8
};

// The symbol's bytes for `data` (never empty) under `encoding`:
// - Utf8: the bytes as they are; designator 26 when they are well-formed UTF-8 and not plain ASCII.
// - Latin1 / ShiftJis: `data` must be well-formed UTF-8, and is converted; designator 3 / 20.
// A 400 Answer names the first byte that is not UTF-8, or the first character the encoding lacks (also
// one that would not read back as itself, such as a backslash in Shift_JIS, which reads as a yen sign).
std::variant<SymbolText, Answer> MakeSymbolText(const std::string& data, TextEncoding encoding);

}  // namespace service
