// vantile-chartd's command line: one table of options, from which the parser, its range errors and the
// --help text are all made.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace service {

// Where to listen, as --listen gave it.
struct ListenAddress {
  sockaddr_storage address{};
  std::string text;  // "127.0.0.1:8707", as shown to people
  std::string host;  // "127.0.0.1", "[::1]"
};

// What the command line sets. Every field starts at its option's default (kOptions in CommandLine.cpp).
struct ServiceOptions {
  ListenAddress listen;
  bool listenGiven = false;  // --listen was on the command line (a passed socket refuses it)
  unsigned threads = 0;      // 0: the number of cores
  unsigned maxConnections = 0;
  std::size_t cacheBytes = 0;  // 0: no answer cache
  unsigned requestDeadlineMs = 0;
  std::optional<unsigned> renderThreads;  // none: the number of cores
  unsigned renderQueue = 0;
  unsigned renderQueuePerClient = 0;
  bool trustForwardedFor = false;
  unsigned exitWhenIdleSeconds = 0;  // 0: never
  bool accessLog = false;
  bool help = false;
  bool version = false;
};

// The options given in `arguments` (argv without the program's name), over the defaults; "--name value" and
// "--name=value" alike. Or the sentence that says what is wrong, without the program's name: "unknown option
// --bogus", "--threads needs a value", "--help takes no value", "bad value for --threads: 0". Never throws
// but std::bad_alloc.
std::variant<ServiceOptions, std::string> ParseCommandLine(std::span<const std::string_view> arguments);

// The --help text: what the service does, one row per option (name, value, what it sets, its range and
// default), and how it runs under systemd. Starts "Usage: vantile-chartd [options]".
std::string UsageText();

}  // namespace service
