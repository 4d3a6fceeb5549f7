// CSV as an independent reader sees it: Python's csv module.
#pragma once

#include <string>
#include <vector>

namespace batchtest {

// The records of `csv` (UTF-8) as Python's csv module reads them in strict mode, each a vector of its
// fields' bytes. A test expectation fails when Python refuses the text.
std::vector<std::vector<std::string>> PythonCsvRecords(const std::string& csv);

}  // namespace batchtest
