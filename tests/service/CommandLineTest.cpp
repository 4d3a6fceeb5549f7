/*
 * Checks the service's command-line parser and its usage text. Rows of argument lists go through
 * ParseCommandLine. A success is turned by Describe into one line and compared whole, so a row
 * shows every field at once. A refusal is compared word for word with the error string. The help
 * test reads UsageText, looks for fixed rows, then walks each line of the option block to prove it
 * is an option row or an indented continuation, collecting the option names in order.
 */
#include "service/CommandLine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace service {
namespace {

// Every field, written out here (not by the code under test), so a row shows the whole outcome.
std::string Describe(const ServiceOptions& o) {
  // Host starts as "?" and port as -1, so an address of any other family still prints, as "? -1",
  // instead of leaving the buffer unset.
  char host[INET6_ADDRSTRLEN] = "?";
  int port = -1;
  if (o.listen.address.ss_family == AF_INET) {
    // The family check above makes this cast valid; the port is kept in network byte order, so
    // ntohs gives 8707 for the default.
    const auto& in = reinterpret_cast<const sockaddr_in&>(o.listen.address);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    port = ntohs(in.sin_port);
  } else if (o.listen.address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(o.listen.address);
    inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    port = ntohs(in6.sin6_port);
  }
  std::ostringstream out;
  // The raw listen text and the parsed host are both printed: for "[::1]:0" the host keeps its
  // brackets while inet_ntop gives "::1". An unset renderThreads prints "cores", and the two queue
  // limits print as total/per-client.
  out << "listen " << o.listen.text << " (" << host << " " << port << ", host " << o.listen.host
      << (o.listenGiven ? ", given" : "") << ") threads " << o.threads << " max-connections " << o.maxConnections
      << " cache " << o.cacheBytes << " deadline " << o.requestDeadlineMs << " render-threads "
      << (o.renderThreads ? std::to_string(*o.renderThreads) : "cores") << " queue " << o.renderQueue << "/"
      << o.renderQueuePerClient << " idle " << o.exitWhenIdleSeconds << " flags"
      << (o.trustForwardedFor ? " forwarded" : "") << (o.accessLog ? " log" : "") << (o.help ? " help" : "")
      << (o.version ? " version" : "");
  return out.str();
}

// Lets each row hand a plain vector of string_view to ParseCommandLine.
std::variant<ServiceOptions, std::string> Parse(const std::vector<std::string_view>& arguments) {
  return ParseCommandLine(arguments);
}

// With no arguments threads prints 0, although an explicit 0 is refused (row 09 below), so 0 here
// marks the unset value. The cache default 33554432 is 32 × 1024 × 1024.
constexpr const char* kDefaults =
    "listen 127.0.0.1:8707 (127.0.0.1 8707, host 127.0.0.1) threads 0 max-connections 1000 cache 33554432 "
    "deadline 5000 render-threads cores queue 1024/64 idle 0 flags";

// Row 02 takes most options at an edge of its range: threads 256 at the top, max-connections 1,
// cache 0, deadline 50 at the bottom, and render-threads 0, which is accepted where threads 0 is
// not. Row 03 uses name=value forms, the full unsigned 64-bit cache value and port 65535. Row 04
// shows that a repeated option overrides the earlier one.
TEST(CommandLine, TakesEveryOptionInBothFormsOverTheDefaults) {
  struct Row {
    const char* name;
    std::vector<std::string_view> arguments;
    std::string expected;
  };
  const Row rows[] = {
      {"01_none_gives_the_defaults", {}, kDefaults},
      {"02_every_option",
       {"--listen", "[::1]:0", "--threads", "256", "--max-connections", "1", "--cache-bytes", "0",
        "--request-deadline-ms", "50", "--render-threads", "0", "--render-queue", "1", "--render-queue-per-client",
        "100000", "--exit-when-idle", "86400", "--trust-forwarded-for", "--access-log", "--help", "--version"},
       "listen [::1]:0 (::1 0, host [::1], given) threads 256 max-connections 1 cache 0 deadline 50 "
       "render-threads 0 queue 1/100000 idle 86400 flags forwarded log help version"},
      {"03_inline_values",
       {"--listen=0.0.0.0:65535", "--threads=1", "--cache-bytes=18446744073709551615", "--exit-when-idle=1",
        "--request-deadline-ms=3600000"},
       "listen 0.0.0.0:65535 (0.0.0.0 65535, host 0.0.0.0, given) threads 1 max-connections 1000 "
       "cache 18446744073709551615 deadline 3600000 render-threads cores queue 1024/64 idle 1 flags"},
      {"04_the_last_of_two_wins", {"--threads", "2", "--threads=3"},
       "listen 127.0.0.1:8707 (127.0.0.1 8707, host 127.0.0.1) threads 3 max-connections 1000 cache 33554432 "
       "deadline 5000 render-threads cores queue 1024/64 idle 0 flags"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = Parse(row.arguments);
    // ASSERT stops the row before std::get<ServiceOptions> could throw, and its message prints the
    // parser's refusal.
    ASSERT_TRUE(std::holds_alternative<ServiceOptions>(parsed)) << std::get<std::string>(parsed);
    EXPECT_EQ(Describe(std::get<ServiceOptions>(parsed)), row.expected);
  }
}

// Each refusal quotes the argument exactly as given, including "=1" on an unknown option. A single
// dash or a bare word counts as unknown. Numbers must be plain decimal: no sign, no unit, not
// empty, and in range. 4294967297 is 2^32 + 1, which would read as 1 if cut to 32 bits, so its
// refusal shows the whole value is checked. Row 25 shows arguments are read left to right and the
// first fault stops parsing.
TEST(CommandLine, RefusesWithTheSentenceThatNamesTheFault) {
  struct Row {
    const char* name;
    std::vector<std::string_view> arguments;
    const char* error;
  };
  const Row rows[] = {
      {"01_unknown", {"--bogus"}, "unknown option --bogus"},
      {"02_unknown_with_a_value", {"--bogus=1"}, "unknown option --bogus=1"},
      {"03_not_an_option", {"extra"}, "unknown option extra"},
      {"04_single_dash", {"-h"}, "unknown option -h"},
      {"05_value_missing", {"--threads"}, "--threads needs a value"},
      {"06_value_missing_after_others", {"--access-log", "--listen"}, "--listen needs a value"},
      {"07_flag_with_a_value", {"--access-log=yes"}, "--access-log takes no value"},
      {"08_help_with_a_value", {"--help=1"}, "--help takes no value"},
      {"09_below_the_range", {"--threads", "0"}, "bad value for --threads: 0"},
      {"10_above_the_range", {"--render-threads", "257"}, "bad value for --render-threads: 257"},
      {"11_negative", {"--max-connections", "-1"}, "bad value for --max-connections: -1"},
      {"12_plus_sign", {"--render-queue=+5"}, "bad value for --render-queue: +5"},
      {"13_not_a_number", {"--render-queue-per-client", "many"}, "bad value for --render-queue-per-client: many"},
      {"14_unit_suffix", {"--cache-bytes", "32M"}, "bad value for --cache-bytes: 32M"},
      {"15_past_64_bits", {"--cache-bytes", "18446744073709551616"},
       "bad value for --cache-bytes: 18446744073709551616"},
      {"16_past_32_bits_wraps_nothing", {"--threads", "4294967297"}, "bad value for --threads: 4294967297"},
      {"17_empty_inline_value", {"--exit-when-idle="}, "bad value for --exit-when-idle: "},
      {"18_deadline_too_short", {"--request-deadline-ms", "49"}, "bad value for --request-deadline-ms: 49"},
      {"19_idle_too_long", {"--exit-when-idle", "86401"}, "bad value for --exit-when-idle: 86401"},
      {"20_host_name", {"--listen", "localhost:8707"}, "bad value for --listen: localhost:8707"},
      {"21_no_port", {"--listen", "127.0.0.1"}, "bad value for --listen: 127.0.0.1"},
      {"22_port_too_big", {"--listen", "127.0.0.1:65536"}, "bad value for --listen: 127.0.0.1:65536"},
      {"23_v6_without_colon", {"--listen", "[::1]8707"}, "bad value for --listen: [::1]8707"},
      {"24_v6_without_brackets", {"--listen", "::1:8707"}, "bad value for --listen: ::1:8707"},
      {"25_first_fault_wins", {"--threads", "0", "--bogus"}, "bad value for --threads: 0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = Parse(row.arguments);
    // Must hold before std::get<std::string> below, which would otherwise throw.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed), row.error);
  }
}

// help2man makes the manual page from --help: a "Usage:" line, and each option as a row that starts with
// spaces and the option, then two spaces or more before its text, the text's further lines indented.
TEST(CommandLine, HelpHasARowPerOptionWithItsRangeAndDefault) {
  const std::string help = UsageText();
  EXPECT_TRUE(help.starts_with("Usage: vantile-chartd [options]\n")) << help;
  EXPECT_NE(help.find("\nOptions:\n"), std::string::npos);
  for (const char* row : {
           "\n  --listen HOST:PORT       where to listen: an IPv4 address or [::1]; port 0 takes a free port\n"
           "                           (default 127.0.0.1:8707)\n",
           "\n  --threads N              worker threads, 1 to 256 (default: the number of cores)\n",
           "\n  --request-deadline-ms N  time a client has to send its whole request, 50 to 3600000, before its\n"
           "                           connection is dropped (default 5000)\n",
           "\n  --render-queue-per-client N  charts one client may have queued, 1 to 100000 (default 64)\n",
           "\n  --exit-when-idle SECONDS  exit (status 0) after this long, 1 to 86400, with no connection open\n",
           "\n  --version                show the version\n",
       })
    EXPECT_NE(help.find(row), std::string::npos) << row << "\nin:\n" << help;

  // An option row is two spaces, the option, an optional metavariable of capitals and colons (N,
  // HOST:PORT, SECONDS), then two or more spaces and text. A continuation line is exactly 27
  // spaces: for instance 2 + the 18 characters of "--listen HOST:PORT" + 7 spaces = 27, the column
  // where the text starts.
  const std::regex optionRow("  (--[a-z-]+)( [A-Z:]+)?  +[^ ].*");
  const std::regex continuation(" {27}[^ ].*");
  std::vector<std::string> options;
  // 10 is the length of "\nOptions:\n", so the stream begins on the first option row.
  std::istringstream lines(help.substr(help.find("\nOptions:\n") + 10));
  // Stops at the first empty line, so any text after a blank line that ends the option block is
  // not checked.
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    std::smatch match;
    if (std::regex_match(line, match, optionRow))
      options.push_back(match[1]);
    else
      EXPECT_TRUE(std::regex_match(line, continuation)) << line;
  }
  // Compared in order, so this also fixes the order of the rows in the help.
  const std::vector<std::string> expected = {"--listen", "--threads", "--max-connections", "--cache-bytes",
                                             "--request-deadline-ms", "--render-threads", "--render-queue",
                                             "--render-queue-per-client", "--trust-forwarded-for", "--access-log",
                                             "--exit-when-idle", "--help", "--version"};
  EXPECT_EQ(options, expected);
}

}  // namespace
}  // namespace service
