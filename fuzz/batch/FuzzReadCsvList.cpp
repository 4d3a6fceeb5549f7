// Reads any bytes as a CSV list: a ListError, or rows that hold what ListChecks.h says and that the CSV
// writer of a run's record gives back: each row's file name and data written as two fields (CsvField), read
// as a list again, are that name and that data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/ChartList.h"
#include "batch/ChartManifest.h"
#include "chart/ToAnsi.h"
#include "ListChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  batch::ChartList list;
  try {
    list = batch::ReadCsvList({data, size});
  } catch (const batch::ListError&) {
    return 0;
  }
  const std::vector<std::string> names = fuzzbatch::CheckRowsAndNames(list);
  std::string written = "file,data\r\n";
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    written += batch::CsvField(names[i]) + ',' + batch::CsvField(chart::ToAnsi(list.rows[i].data)) + "\r\n";
  }
  const batch::ChartList again =
      batch::ReadCsvList({reinterpret_cast<const std::uint8_t*>(written.data()), written.size()});
  if (!again.headerSkipped || again.rows.size() != list.rows.size()) std::abort();
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    if (again.rows[i].name != names[i] || again.rows[i].data != list.rows[i].data) std::abort();
  }
  return 0;
}
