#include "service/CommandLine.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace service {
namespace {

// The field an option sets: a flag sets a bool; the others parse their value into their field's type.
using Field = std::variant<bool ServiceOptions::*, unsigned ServiceOptions::*, std::size_t ServiceOptions::*,
                           std::optional<unsigned> ServiceOptions::*, ListenAddress ServiceOptions::*>;

struct Option {
  std::string_view name;   // "--threads"
  std::string_view value;  // what --help calls its value ("N", "HOST:PORT"); empty for a flag
  std::uint64_t min = 0, max = 0;  // the range of a number, both included
  // The default as it would be given on the command line; empty: the field's own value (0, none, false),
  // whose meaning the help line says.
  std::string_view defaultValue;
  Field field;
  // Its text in --help, lines broken with '\n'; "{range}" becomes "MIN to MAX", "{default}" "(default X)".
  std::string_view help;
};

constexpr std::uint64_t kMostBytes = std::numeric_limits<std::size_t>::max();

// The options, in the order --help lists them.
const Option kOptions[] = {
    {"--listen", "HOST:PORT", 0, 0, "127.0.0.1:8707", &ServiceOptions::listen,
     "where to listen: an IPv4 address or [::1]; port 0 takes a free port\n{default}"},
    {"--threads", "N", 1, 256, "", &ServiceOptions::threads, "worker threads, {range} (default: the number of cores)"},
    {"--max-connections", "N", 1, 100000, "1000", &ServiceOptions::maxConnections,
     "connections served at once, {range}; more are answered 503\n{default}"},
    {"--cache-bytes", "N", 0, kMostBytes, "33554432", &ServiceOptions::cacheBytes,
     "memory for finished answers to repeated queries; 0 turns the cache off\n{default}"},
    {"--request-deadline-ms", "N", 50, 3600000, "5000", &ServiceOptions::requestDeadlineMs,
     "time a client has to send its whole request, {range}, before its\nconnection is dropped {default}"},
    {"--render-threads", "N", 0, 256, "", &ServiceOptions::renderThreads,
     "threads that draw charts, {range} (default: the number of cores); charts\n"
     "are shared out fairly between clients by their cost, cheapest first within\n"
     "one client; 0 draws each chart on its connection's thread, in arrival order"},
    {"--render-queue", "N", 1, 100000, "1024", &ServiceOptions::renderQueue,
     "charts queued for drawing at most, {range}; more are answered 503 with\nRetry-After {default}"},
    {"--render-queue-per-client", "N", 1, 100000, "64", &ServiceOptions::renderQueuePerClient,
     "charts one client may have queued, {range} {default}"},
    {"--trust-forwarded-for", "", 0, 0, "", &ServiceOptions::trustForwardedFor,
     "tell clients apart by the last X-Forwarded-For entry instead of their\n"
     "address: only behind a balancer that sets it"},
    {"--access-log", "", 0, 0, "", &ServiceOptions::accessLog, "one line per request on standard error"},
    {"--exit-when-idle", "SECONDS", 1, 86400, "", &ServiceOptions::exitWhenIdleSeconds,
     "exit (status 0) after this long, {range}, with no connection open"},
    {"--help", "", 0, 0, "", &ServiceOptions::help, "show this text"},
    {"--version", "", 0, 0, "", &ServiceOptions::version, "show the version"},
};

constexpr std::string_view kUsageHead =
    "Usage: vantile-chartd [options]\n"
    "Renders QR Codes over HTTP: GET or HEAD /chart?cht=qr&chs=WxH&chl=DATA[&chld=L|4][&choe=UTF-8][&chof=png],\n"
    "POST /chart with the same keys as a form body. chof is png, gif or svg (image/svg+xml, sharp at any\n"
    "zoom). Chart answers to GET and HEAD carry a strong ETag made from the normalised query and the\n"
    "renderer's version, the same on every instance; If-None-Match with it is answered 304 without\n"
    "rendering. GET /health answers ok; GET /metrics gives the metrics in the Prometheus text format.\n"
    "\n"
    "Options:\n";

constexpr std::string_view kUsageTail =
    "\n"
    "Started by systemd's socket activation (one listening TCP socket, as ListenStream= passes it), it serves\n"
    "that socket, and --listen is refused: the socket unit says where to listen. With --exit-when-idle,\n"
    "systemd keeps the socket while it is gone and starts it again at the next connection. It tells systemd\n"
    "when it is ready and when it stops (Type=notify).\n";

// The column where the option's text starts in --help, and the least gap before it: help2man takes a row
// for an option only with two spaces or more between the option and its text.
constexpr std::size_t kHelpColumn = 27;
constexpr std::size_t kHelpGap = 2;

// Digits only (no sign, no space), within [min, max].
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t min, std::uint64_t max) {
  std::uint64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) return std::nullopt;
  return value;
}

// "1.2.3.4:PORT" or "[v6]:PORT". Host names are not looked up: the service says exactly where it listens.
std::optional<ListenAddress> ParseListen(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  const auto port = ParseNumber(text.substr(colon + 1), 0, 65535);
  if (!port) return std::nullopt;
  ListenAddress listen{{}, std::string(text), std::string(host)};
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string bare(host.substr(1, host.size() - 2));
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<std::uint16_t>(*port));
    if (inet_pton(AF_INET6, bare.c_str(), &in6.sin6_addr) != 1) return std::nullopt;
    std::memcpy(&listen.address, &in6, sizeof in6);
  } else {
    const std::string bare(host);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<std::uint16_t>(*port));
    if (inet_pton(AF_INET, bare.c_str(), &in.sin_addr) != 1) return std::nullopt;
    std::memcpy(&listen.address, &in, sizeof in);
  }
  return listen;
}

bool IsFlag(const Option& option) { return std::holds_alternative<bool ServiceOptions::*>(option.field); }

// Sets the option's field from `value` (ignored for a flag); false when the value is not one it takes.
bool Set(const Option& option, std::string_view value, ServiceOptions& options) {
  return std::visit(
      [&]<typename Value>(Value ServiceOptions::*field) {
        if constexpr (std::is_same_v<Value, bool>) {
          return options.*field = true;
        } else if constexpr (std::is_same_v<Value, ListenAddress>) {
          std::optional<ListenAddress> listen = ParseListen(value);
          if (listen) options.*field = std::move(*listen);
          return listen.has_value();
        } else {
          const std::optional<std::uint64_t> number = ParseNumber(value, option.min, option.max);
          if (number) options.*field = static_cast<Value>(*number);  // within the field's range by the row's
          return number.has_value();
        }
      },
      option.field);
}

ServiceOptions Defaults() {
  ServiceOptions options;
  for (const Option& option : kOptions) {
    if (option.defaultValue.empty()) continue;
    [[maybe_unused]] const bool valid = Set(option, option.defaultValue, options);
    assert(valid && "a default the option itself refuses");
  }
  return options;
}

const Option* Find(std::string_view name) {
  for (const Option& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// The option's row in --help: its name and value, then its text from kHelpColumn on.
std::string HelpRow(const Option& option) {
  std::string row = "  ";
  row.append(option.name);
  if (!option.value.empty()) row.append(" ").append(option.value);
  row.append(std::max(kHelpGap, kHelpColumn > row.size() ? kHelpColumn - row.size() : 0), ' ');
  for (std::size_t at = 0; at < option.help.size();) {
    const std::size_t brace = option.help.find('{', at);
    row.append(option.help.substr(at, brace - at));
    if (brace == std::string_view::npos) break;
    const std::size_t close = option.help.find('}', brace);
    const std::string_view slot = option.help.substr(brace, close + 1 - brace);
    if (slot == "{range}") row += std::to_string(option.min) + " to " + std::to_string(option.max);
    if (slot == "{default}") row.append("(default ").append(option.defaultValue).append(")");
    at = close + 1;
  }
  for (std::size_t line = row.find('\n'); line != std::string::npos; line = row.find('\n', line + 1))
    row.insert(line + 1, kHelpColumn, ' ');
  return row + '\n';
}

}  // namespace

std::variant<ServiceOptions, std::string> ParseCommandLine(std::span<const std::string_view> arguments) {
  ServiceOptions options = Defaults();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view name = arguments[i];
    std::optional<std::string_view> inlineValue;
    if (const std::size_t equals = name.find('='); name.starts_with("--") && equals != std::string_view::npos) {
      inlineValue = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const Option* option = Find(name);
    if (option == nullptr) return "unknown option " + std::string(arguments[i]);
    if (IsFlag(*option)) {
      if (inlineValue) return std::string(name) + " takes no value";
      Set(*option, {}, options);
      continue;
    }
    if (!inlineValue && i + 1 >= arguments.size()) return std::string(arguments[i]) + " needs a value";
    const std::string_view value = inlineValue ? *inlineValue : arguments[++i];
    if (!Set(*option, value, options)) return "bad value for " + std::string(name) + ": " + std::string(value);
    if (std::holds_alternative<ListenAddress ServiceOptions::*>(option->field)) options.listenGiven = true;
  }
  return options;
}

std::string UsageText() {
  std::string text(kUsageHead);
  for (const Option& option : kOptions) text += HelpRow(option);
  text += kUsageTail;
  return text;
}

}  // namespace service
