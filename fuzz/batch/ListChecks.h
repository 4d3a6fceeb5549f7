// What holds of every list read, whatever its bytes: the rows come in the order of their lines, and the
// file names made of them are plain names inside the folder, short enough and all different.
#pragma once

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "batch/ChartFileNames.h"
#include "batch/ChartList.h"

namespace fuzzbatch {

inline std::vector<std::string> CheckRowsAndNames(const batch::ChartList& list) {
  int line = 0;
  for (const batch::ListRow& row : list.rows) {
    if (row.line <= line) std::abort();
    line = row.line;
    // The data as the editor holds it: a line break is CR LF, never a CR or LF alone.
    for (std::size_t i = 0; i < row.data.size(); ++i) {
      const char16_t unit = row.data[i];
      if (unit == u'\r' && (i + 1 == row.data.size() || row.data[i + 1] != u'\n')) std::abort();
      if (unit == u'\n' && (i == 0 || row.data[i - 1] != u'\r')) std::abort();
      if (unit == 0) std::abort();
    }
  }
  const std::vector<std::string> names = batch::ChartFileNames(list.rows, "png");
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (name.size() > batch::kMaxFileNameBytes || name.size() < 5 || !name.ends_with(".png")) std::abort();
    if (name.front() == '.' || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
      std::abort();
    }
    for (const char c : name) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\') std::abort();
    }
    if (!seen.insert(name).second) std::abort();
  }
  return names;
}

}  // namespace fuzzbatch
