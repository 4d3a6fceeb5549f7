#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"

namespace batch {

// One row of a list: the data of one chart.
struct ListRow {
  int line = 0;          // the line of the list file the row starts on, from 1
  std::string name;      // a CSV list's first column as it stands (UTF-8); empty in a plain list
  std::u16string data;   // the chart's data as the editor would hold it: its lines joined by CR LF
};

// The rows of a list file.
struct ChartList {
  std::vector<ListRow> rows;
  bool named = false;          // a CSV list, whose rows carry names
  bool headerSkipped = false;  // its first row was a header and is not among the rows
};

// A list file that cannot be read as one: its message names the line ("Line 7 is not UTF-8 text ...").
class ListError : public base::Error {
 public:
  using base::Error::Error;
};

// The largest list file read: far more than a day's labels, and a bound on what a mistaken pick of a large
// file costs.
inline constexpr std::size_t kMaxListBytes = std::size_t{64} << 20;

// A plain list: one chart's data per line, UTF-8, lines ending in LF or CR LF (the last may end without
// one). Blank lines (empty, or spaces and tabs only) are skipped; every other line is a row, as it stands.
// A UTF-8 byte order mark at the start is skipped.
//
// Throws ListError naming the line for bytes that are not UTF-8 text (a malformed sequence, or a zero
// byte, which no text file holds: a UTF-16 file, say) and for a file over kMaxListBytes.
ChartList ReadPlainList(std::span<const std::uint8_t> bytes);

// A CSV list (RFC 4180): one row per record, its first field the file's name, its second the chart's data,
// further fields ignored. Records end in CR LF or LF; a field in double quotes may hold commas, line breaks
// (each CR LF, LF or CR is a CR LF in the data, as the editor joins lines) and quotes written twice ("").
// Blank records (empty, or every field empty and unquoted) are skipped. The first record is a header, and
// skipped, when its first field is a column title for names ("name", "names", "file", "files", "filename",
// "file name", "file_name") or its second one for data ("data", "text", "content", "contents", "value",
// "url", "link", "payload"): any letter case, blanks around ignored.
//
// Throws ListError naming the line for what ReadPlainList refuses, and for a quoted field that is never
// closed, text after a closing quote other than a comma or the end of the record, and a record of one field.
ChartList ReadCsvList(std::span<const std::uint8_t> bytes);

// Reads `bytes` as a CSV list when `fileName` ends in ".csv" (any letter case), else as a plain list.
ChartList ReadChartList(std::string_view fileName, std::span<const std::uint8_t> bytes);

}  // namespace batch
