// Runs an outside program for a test (an independent reader such as rsvg-convert, xmllint or Python).
#pragma once

#include <string>
#include <vector>

namespace servicetest {

struct ProgramRun {
  bool started = false;  // false: the program could not be started (not installed?); see `err`
  int exitCode = -1;     // -1 when it was killed by a signal or not started
  std::string out, err;  // what it wrote on standard output and standard error
};

// Runs `argv` (argv[0] looked up on PATH) with `input` on its standard input, to its end.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input);

// The PNG that librsvg's rsvg-convert makes of `svg` at its own size (1:1); empty when it fails, with the
// reason in `why`.
std::string RasteriseSvg(const std::string& svg, std::string& why);

// xmllint's complaints about `xml` as a document; empty when it is well-formed.
std::string XmlProblems(const std::string& xml);

}  // namespace servicetest
