#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "batch/ChartList.h"

namespace batch {

// The longest file name a chart gets, in bytes, its suffix included.
inline constexpr std::size_t kMaxFileNameBytes = 100;

// A row's name made safe to stand as one file name in a folder, without its suffix: blanks at either end
// and every dot at its start taken off (no "..", no hidden file), and every folder separator ("/" or "\"),
// control character (U+0000 to U+001F, U+007F to U+009F) and byte that is not UTF-8 made "_". Empty when
// nothing is left.
std::string SafeFileStem(std::string_view name);

// The file names of a run's charts, one for each row, in the rows' order. Each is a plain name, never a path:
// a row's name made safe (SafeFileStem), or for a row without a name, or whose name leaves nothing,
// "qr-" and the row's place among the rows, from 1, in four digits at least ("qr-0001"); then "." and
// `suffix` ("png"), unless the name ends in it already (any letter case). A name is cut to at most
// kMaxFileNameBytes bytes at a character's boundary, its suffix kept, and a name that an earlier row has
// taken gets "-2", "-3" and on before its suffix, so that no two rows share a file.
std::vector<std::string> ChartFileNames(const std::vector<ListRow>& rows, std::string_view suffix);

}  // namespace batch
