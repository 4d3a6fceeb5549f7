/*
 * Writes the run's record as CSV text: each text field passes through CsvField, while the line
 * number goes in as plain digits, which never need quotes.
 */
#include "batch/ChartManifest.h"

namespace batch {

std::string CsvField(std::string_view text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' ||
                                        text.back() == '\t'));
  if (!quote) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    // Doubling each quote turns say "hi" into "say ""hi""", the whole field then wrapped in
    // quotes.
    if (c == '"') field += '"';
    field += c;
  }
  field += '"';
  return field;
}

std::string ManifestCsv(const std::vector<ManifestLine>& lines) {
  std::string csv = "file,line,data,verdict\r\n";
  for (const ManifestLine& line : lines) {
    csv += CsvField(line.fileName) + ',' + std::to_string(line.line) + ',' + CsvField(line.data) + ',' +
           CsvField(line.verdict) + "\r\n";
  }
  return csv;
}

}  // namespace batch
