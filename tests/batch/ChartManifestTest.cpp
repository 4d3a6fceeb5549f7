/*
 * Checks the CSV written for batch manifests. CsvField is run over a table of single fields.
 * ManifestCsv's whole text is handed to Python's csv reader, whose records must give back every
 * line's fields byte for byte, so the quoting is proved to read back and not only to match
 * expected strings.
 */
#include "batch/ChartManifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/batch/PythonCsv.h"

namespace batch {
namespace {

struct FieldCase {
  const char* text;
  const char* field;
};

// Gives gtest a readable name for a failing case: CR and LF print as words inside brackets, so
// "one\r\ntwo" shows as [oneCRLFtwo].
void PrintTo(const FieldCase& c, std::ostream* out) {
  *out << '[';
  for (const char* at = c.text; *at != '\0'; ++at) *out << (*at == '\r' ? "CR" : *at == '\n' ? "LF" : std::string(1, *at));
  *out << ']';
}

class CsvFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CsvFieldTest, QuotesWhatNeedsQuoting) { EXPECT_EQ(CsvField(GetParam().text), GetParam().field); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, CsvFieldTest, ::testing::Values(
    FieldCase{"plain", "plain"},
    FieldCase{"", ""},
    FieldCase{"a,b", "\"a,b\""},
    FieldCase{"say \"hi\"", "\"say \"\"hi\"\"\""},
    FieldCase{"one\r\ntwo", "\"one\r\ntwo\""},
    FieldCase{"lf\nonly", "\"lf\nonly\""},
    FieldCase{" padded", "\" padded\""},
    FieldCase{"https://a.example/?q=1&r=2", "https://a.example/?q=1&r=2"}));
// clang-format on

TEST(ManifestCsvTest, ReadsBackInPythonAsWritten) {
  // The lines hold a comma, quotes, a CRLF inside a field, multibyte UTF-8 and blanks at both ends
  // of a field, and each must come back unchanged.
  const std::vector<ManifestLine> lines = {
      {"a.png", 2, "https://a.example/?q=1,2", "Scans as typed."},
      {"b \"quoted\".png", 3, "two\r\nlines", "Scans as other text: \"x, y\""},
      {"c.png", 7, "K\xC3\xB6ln \xE2\x80\x94 \xE6\x9D\xB1\xE4\xBA\xAC", "Not made: the chart service refused it: chl: too long"},
      {"qr-0004.png", 9, " blanks ", "Skipped: a file of this name was there already."},
  };
  const std::string csv = ManifestCsv(lines);
  EXPECT_TRUE(csv.starts_with("file,line,data,verdict\r\n"));
  EXPECT_TRUE(csv.ends_with("\r\n"));
  const std::vector<std::vector<std::string>> records = batchtest::PythonCsvRecords(csv);
  // One record more than there are lines, for the header: a quoted CRLF must not split a record.
  ASSERT_EQ(records.size(), lines.size() + 1);
  EXPECT_EQ(records[0], (std::vector<std::string>{"file", "line", "data", "verdict"}));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i + 1],
              (std::vector<std::string>{lines[i].fileName, std::to_string(lines[i].line), lines[i].data, lines[i].verdict}));
  }
}

}  // namespace
}  // namespace batch
