#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace batch {

// The name of the record a run leaves beside its charts.
inline constexpr char kManifestName[] = "charts.csv";

// One line of the record: a row of the list and what became of it.
struct ManifestLine {
  std::string fileName;  // the chart's file (made, skipped or not), in the run's folder
  int line = 0;          // where the row starts in the list file
  std::string data;      // the data as the chart carries it (UTF-8; lines joined by CR LF)
  std::string verdict;   // the read-back verdict of a chart written, else why it was not
};

// One CSV field (RFC 4180): as it stands, or in double quotes, with every quote in it written twice, when it
// holds a comma, a quote, a CR or an LF, or starts or ends with a blank (which some readers drop).
std::string CsvField(std::string_view text);

// The record as a CSV file (RFC 4180): the header "file,line,data,verdict", then one record for each line,
// every record ending in CR LF.
std::string ManifestCsv(const std::vector<ManifestLine>& lines);

}  // namespace batch
