/*
 * Builds one access log line: the record's time is split into whole seconds for gmtime_r and a
 * millisecond remainder, then the peer, the escaped method and target, the status, the body bytes
 * and the elapsed microseconds follow, separated by spaces.
 */
#include "service/http/AccessLog.h"

#include <cstdio>
#include <ctime>
#include <string_view>

namespace service {
namespace {

void AppendEscaped(std::string& out, std::string_view bytes) {
  if (bytes.empty()) {
    out += '-';
    return;
  }
  // The cut is made on the raw bytes, before escaping, so an escaped field can still reach four
  // times the limit plus the dots.
  const bool cut = bytes.size() > kLoggedTargetLimit;
  if (cut) bytes = bytes.substr(0, kLoggedTargetLimit);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      // Four characters plus the terminating NUL: e.g. byte 0x0A becomes \x0A.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  if (cut) out += "...";
}

}  // namespace

std::string FormatAccessLogLine(const AccessRecord& record) {
  const auto sinceEpoch = record.time.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count();
  const std::time_t wholeSeconds = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  gmtime_r(&wholeSeconds, &utc);
  char time[96];
  std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));

  std::string line = time;
  line += ' ';
  // The peer is written as given, without escaping.
  line += record.peer.empty() ? "-" : record.peer;
  line += ' ';
  AppendEscaped(line, record.method);
  line += ' ';
  AppendEscaped(line, record.target);
  line += ' ';
  line += record.status == 0 ? std::string("-") : std::to_string(record.status);
  line += ' ';
  line += std::to_string(record.bytes);
  line += ' ';
  line += std::to_string(record.elapsed.count());
  line += "us\n";
  return line;
}

}  // namespace service
