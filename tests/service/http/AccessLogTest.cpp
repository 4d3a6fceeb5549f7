/*
 * Checks FormatAccessLogLine, which turns one AccessRecord into a single newline-ended line of
 * space-separated fields: time, peer, method, target, status, bytes and elapsed microseconds. The
 * tests cover the field order, the dash placeholders for empty or zero fields, the \xHH escaping
 * of bytes that could split or forge a line, and the cut of targets longer than
 * kLoggedTargetLimit.
 */
#include "service/http/AccessLog.h"

#include <gtest/gtest.h>

#include <string>

namespace service {
namespace {

// Builds a record with a fixed time, peer, status 200, 587 bytes and 1234 µs. Each test then
// varies only the method and target and can match the rest of the line literally.
AccessRecord Record(std::string method, std::string target) {
  AccessRecord record;
  record.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'781'571'723'456));
  record.peer = "127.0.0.1:40312";
  record.method = std::move(method);
  record.target = std::move(target);
  record.status = 200;
  record.bytes = 587;
  record.elapsed = std::chrono::microseconds(1234);
  return record;
}

TEST(FormatAccessLogLine, WritesOneLineOfFields) {
  EXPECT_EQ(FormatAccessLogLine(Record("GET", "/chart?chs=300x300&cht=qr&chl=Hi")),
            "2026-06-16T01:02:03.456Z 127.0.0.1:40312 GET /chart?chs=300x300&cht=qr&chl=Hi 200 587 1234us\n");

  // An empty method, an empty peer and a zero status each log as "-", but zero bytes still logs as
  // 0, giving "- - /chart - 0".
  AccessRecord dropped = Record("", "/chart");
  dropped.peer.clear();
  dropped.status = 0;
  dropped.bytes = 0;
  EXPECT_EQ(FormatAccessLogLine(dropped), "2026-06-16T01:02:03.456Z - - /chart - 0 1234us\n");
}

// A request must not be able to forge a line, split a field or send a terminal control sequence; and an
// escape in the log must not be mistakable for bytes the client sent (so the backslash is escaped too).
TEST(FormatAccessLogLine, EscapesEveryByteThatCouldForgeOrSplitAField) {
  const struct {
    const char* what;
    std::string target;
    std::string logged;
  } rows[] = {
      {"space", "/a b", "/a\\x20b"},
      {"line break", "/a\r\nX 1.2.3.4 GET / 200", "/a\\x0D\\x0AX\\x201.2.3.4\\x20GET\\x20/\\x20200"},
      {"escape sequence", "/\x1B[31m", "/\\x1B[31m"},
      {"backslash", "/\\x41", "/\\x5Cx41"},
      {"NUL and DEL", std::string("/\0\x7F", 3), "/\\x00\\x7F"},
      {"UTF-8", "/\xC3\xA9", "/\\xC3\\xA9"},
      {"printable ASCII", "/?q=\"a\"&b='c'|<d>", "/?q=\"a\"&b='c'|<d>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string line = FormatAccessLogLine(Record("GET", row.target));
    // The escaped target must sit whole between " GET " and " 200 ", so no raw space survives to
    // split the field. For example, "/a b" must appear as /a\x20b.
    EXPECT_NE(line.find(" GET " + row.logged + " 200 "), std::string::npos) << line;
    // The only newline must be the final one, so a CR LF in the target did not start a forged
    // second line.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
  // Method bytes are escaped too: a tab becomes \x09, and the fields on either side stay apart.
  EXPECT_NE(FormatAccessLogLine(Record("G\tT", "/")).find(" G\\x09T / "), std::string::npos);
}

TEST(FormatAccessLogLine, CutsLongTargetsAfterTheLimit) {
  // One byte over the limit: the logged target must be the first kLoggedTargetLimit bytes followed
  // by "...".
  const std::string target = "/" + std::string(kLoggedTargetLimit, 'a');
  const std::string line = FormatAccessLogLine(Record("GET", target));
  EXPECT_NE(line.find(" " + target.substr(0, kLoggedTargetLimit) + "... 200 "), std::string::npos) << line;
  EXPECT_EQ(FormatAccessLogLine(Record("GET", target.substr(0, kLoggedTargetLimit))).find("..."),
            std::string::npos)
      << "a target of exactly the limit is whole";
}

}  // namespace
}  // namespace service
