// Reads any bytes as a plain list: a ListError or rows that hold what ListChecks.h says.
#include <cstddef>
#include <cstdint>

#include "batch/ChartList.h"
#include "ListChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    fuzzbatch::CheckRowsAndNames(batch::ReadPlainList({data, size}));
  } catch (const batch::ListError&) {
  }
  return 0;
}
