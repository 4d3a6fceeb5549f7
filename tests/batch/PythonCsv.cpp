/*
 * Feeds the CSV text to python3 on stdin, has csv.reader parse it in strict mode, and rebuilds the
 * records from the hexadecimal the script prints, one record a line.
 */
#include "tests/batch/PythonCsv.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/service/support/RunProgram.h"

namespace batchtest {

std::vector<std::vector<std::string>> PythonCsvRecords(const std::string& csv) {
  // Each field as hexadecimal ("-" when empty), a record a line: no byte of a field can upset the parsing here.
  const servicetest::ProgramRun run = servicetest::RunProgram(
      {"/usr/bin/python3", "-c",
       "import csv, io, sys\n"
       "text = sys.stdin.buffer.read().decode('utf-8')\n"
       "for record in csv.reader(io.StringIO(text, newline=''), strict=True):\n"
       "    print(' '.join(f.encode('utf-8').hex() or '-' for f in record))\n"},
      csv);
  // A nonzero exit, such as a strict-mode refusal, fails the expectation and shows Python's
  // stderr; the records read so far are still returned.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::vector<std::string>> records;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream words(line);
    for (std::string hex; words >> hex;) {
      std::string field;
      // Each pair of hex digits becomes one byte; "-" stands for an empty field, which as an empty
      // word could not be told apart on the line.
      for (std::size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
        field += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      }
      fields.push_back(field);
    }
    records.push_back(fields);
  }
  return records;
}

}  // namespace batchtest
