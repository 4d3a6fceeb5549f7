// The flood benchmark's load client: one client floods vantile-chartd with heavy charts on many keep-alive
// connections while another asks for typical charts and times each answer. run-flood starts the service and
// runs this; by hand:
//   bench_service_flood --port PORT [--seconds 10] [--flood-connections 64] [--typical-connections 2]
//                       [--phases typical,flood,both,own] [--service-pid PID]
// Phases, each --seconds long, one after the other: "typical" alone, "flood" alone, "both" at once, and "own":
// the typical client asking from the flood's own address, so that the service sees one client. Every
// query is distinct (a counter in its data), so the answer cache never serves one: each answer is a render.
// The two clients are two peer addresses on loopback (127.0.0.1 floods, 127.0.0.2 asks typical charts), as a
// service that shares its work by peer sees two clients.
//
// Heavy: 1000x300 at level H with 1,270 bytes of data (a version 40 symbol). Typical: 300x300 at level L with
// 33 bytes (version 3).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int port = 0;
  int seconds = 10;
  int floodConnections = 64;
  int typicalConnections = 2;
  std::string floodSource = "127.0.0.1";
  std::string typicalSource = "127.0.0.2";
  std::string phases = "typical,flood,both,own";
  long maxRequestsPerPhase = 2000000;  // a bound on top of the time
  int servicePid = 0;                   // when given, the service's CPU time per answer is reported too
};

// utime + stime of a process in seconds, from /proc; 0 when it cannot be read.
double CpuSeconds(int pid) {
  if (pid <= 0) return 0;
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return 0;
  char text[1024] = {};
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  // The fields after the command name, which is in parentheses and may hold spaces: utime and stime are
  // the 12th and 13th of them.
  const char* rest = std::strrchr(text, ')');
  if (rest == nullptr || length == 0) return 0;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A request's data: `length` bytes of lower-case text (8-bit mode, so the symbol's version is fixed by the
// length) that start with `id` in letters, so that no two requests are the same.
std::string DistinctText(std::uint64_t id, std::size_t length) {
  static constexpr std::string_view kFill = "the+quick+brown+fox+jumps+over+the+lazy+dog+";
  std::string out;
  do {
    out += static_cast<char>('a' + id % 26);
    id /= 26;
  } while (id != 0);
  out += '+';
  while (out.size() < length) out += kFill;
  out.resize(length);
  return out;
}

std::string HeavyTarget(std::uint64_t id) {
  return "/chart?cht=qr&chs=1000x300&chld=H&chl=" + DistinctText(id, 1270);
}

// 33 bytes: "https://halvane.example/" and nine bytes of text.
std::string TypicalTarget(std::uint64_t id) {
  return "/chart?cht=qr&chs=300x300&chld=L&chl=https%3A%2F%2Fhalvane.example%2F" + DistinctText(id, 9);
}

// One keep-alive HTTP/1.1 connection from `source` to 127.0.0.1:port, reopened after an error or a close.
class Connection {
 public:
  Connection(std::string source, int port) : source_(std::move(source)), port_(port) {}
  ~Connection() { Close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a GET and reads the whole answer; its status, or 0 when the connection failed (then closed).
  int Get(const std::string& target) {
    if (fd_ < 0 && !Open()) return 0;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (!SendAll(request)) return Fail();
    return ReadAnswer();
  }

 private:
  bool Open() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    const timeval timeout{30, 0};  // a stalled service fails the request, not the benchmark
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port_));
    if (inet_pton(AF_INET, source_.c_str(), &local.sin_addr) != 1 ||
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr) != 1 ||
        bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
      Close();
      return false;
    }
    return true;
  }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    buffer_.clear();
  }

  int Fail() {
    Close();
    return 0;
  }

  bool SendAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  bool Fill() {
    char chunk[65536];
    const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  // The status line, the headers (Content-Length and Connection only), then the body; what follows stays in
  // the buffer (the service never sends more, but a reader should not lose it).
  int ReadAnswer() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return Fail();
    }
    std::string head = buffer_.substr(0, end + 2);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int status = 0;
    if (head.size() < 12 || std::from_chars(head.data() + 9, head.data() + 12, status).ec != std::errc())
      return Fail();
    std::size_t length = 0;
    if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
      std::size_t digits = at + 17;
      while (digits < head.size() && head[digits] == ' ') ++digits;
      std::from_chars(head.data() + digits, head.data() + head.size(), length);
    }
    const bool closing = head.find("\r\nconnection: close\r\n") != std::string::npos;
    while (buffer_.size() < end + 4 + length) {
      if (!Fill()) return Fail();
    }
    buffer_.erase(0, end + 4 + length);
    if (closing) Close();
    return status;
  }

  std::string source_;
  int port_;
  int fd_ = -1;
  std::string buffer_;
};

// What one client saw in one phase.
struct Tally {
  std::mutex mutex;
  std::vector<double> latencyMs;  // every answer's, 200 or not
  long ok = 0;                    // 200 answers finished before the deadline
  long refused = 0;               // 503
  long other = 0;                 // any other status, or a failed connection
};

struct Client {
  const char* name;
  std::string source;
  int connections;
  std::string (*target)(std::uint64_t);
};

// Runs `clients` at once for the given time (and at most `maxRequests` requests in all); returns the seconds
// the phase took to its deadline.
double RunPhase(const std::vector<Client>& clients, std::vector<Tally>& tallies, const Options& options) {
  std::atomic<std::uint64_t> nextId{static_cast<std::uint64_t>(Clock::now().time_since_epoch().count())};
  std::atomic<long> budget{options.maxRequestsPerPhase};
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::seconds(options.seconds);
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < clients.size(); ++c) {
    for (int i = 0; i < clients[c].connections; ++i) {
      threads.emplace_back([&, c] {
        Connection connection(clients[c].source, options.port);
        Tally& tally = tallies[c];
        while (Clock::now() < deadline && budget-- > 0) {
          const std::string target = clients[c].target(nextId++);
          const auto sent = Clock::now();
          const int status = connection.Get(target);
          const auto answered = Clock::now();
          std::lock_guard lock(tally.mutex);
          tally.latencyMs.push_back(std::chrono::duration<double, std::milli>(answered - sent).count());
          if (status == 200 && answered <= deadline) ++tally.ok;
          if (status == 503) ++tally.refused;
          if (status != 200 && status != 503) ++tally.other;
        }
      });
    }
  }
  for (std::thread& thread : threads) thread.join();
  return std::chrono::duration<double>(deadline - start).count();
}

double Percentile(std::vector<double>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::max(0.0, fraction * static_cast<double>(sorted.size()) - 1e-9));
  return sorted[std::min(rank, sorted.size() - 1)];
}

void Report(const char* phase, const Client& client, Tally& tally, double seconds) {
  std::sort(tally.latencyMs.begin(), tally.latencyMs.end());
  std::printf("%-8s %-8s %8.1f answers/s  p50 %8.2f ms  p90 %8.2f ms  p99 %8.2f ms  max %8.2f ms  "
              "(%ld answers; %ld refused 503, %ld failed)\n",
              phase, client.name, static_cast<double>(tally.ok) / seconds, Percentile(tally.latencyMs, 0.50),
              Percentile(tally.latencyMs, 0.90), Percentile(tally.latencyMs, 0.99),
              tally.latencyMs.empty() ? 0.0 : tally.latencyMs.back(), tally.ok, tally.refused, tally.other);
  std::fflush(stdout);
}

bool ParseInt(std::string_view text, int min, int max, int& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string_view value = argv[i + 1];
    bool ok = true;
    if (name == "--port") ok = ParseInt(value, 1, 65535, options.port);
    else if (name == "--seconds") ok = ParseInt(value, 1, 120, options.seconds);
    else if (name == "--flood-connections") ok = ParseInt(value, 1, 512, options.floodConnections);
    else if (name == "--typical-connections") ok = ParseInt(value, 1, 64, options.typicalConnections);
    else if (name == "--flood-source") options.floodSource = value;
    else if (name == "--typical-source") options.typicalSource = value;
    else if (name == "--phases") options.phases = value;
    else if (name == "--service-pid") ok = ParseInt(value, 1, 1 << 30, options.servicePid);
    else ok = false;
    if (!ok) {
      std::fprintf(stderr, "bench_service_flood: bad option %s %s\n", argv[i], argv[i + 1]);
      return false;
    }
  }
  if (argc % 2 == 0 || options.port == 0) {
    std::fprintf(stderr, "usage: bench_service_flood --port PORT [--seconds 1-120] [--flood-connections N] "
                         "[--typical-connections N] [--phases typical,flood,both,own] [--service-pid PID]\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  const Client typical{"typical", options.typicalSource, options.typicalConnections, &TypicalTarget};
  const Client flood{"flood", options.floodSource, options.floodConnections, &HeavyTarget};
  const Client own{"typical", options.floodSource, options.typicalConnections, &TypicalTarget};
  std::printf("%d s a phase; flood: %d connections from %s, heavy charts; typical: %d connections from %s\n",
              options.seconds, flood.connections, flood.source.c_str(), typical.connections, typical.source.c_str());
  const struct {
    const char* name;
    std::vector<Client> clients;
  } phases[] = {{"typical", {typical}}, {"flood", {flood}}, {"both", {typical, flood}}, {"own", {own, flood}}};
  for (const auto& phase : phases) {
    if (options.phases.find(phase.name) == std::string::npos) continue;
    std::vector<Tally> tallies(phase.clients.size());
    const double cpuBefore = CpuSeconds(options.servicePid);
    const double seconds = RunPhase(phase.clients, tallies, options);
    const double cpu = CpuSeconds(options.servicePid) - cpuBefore;
    long answers = 0;
    for (std::size_t c = 0; c < phase.clients.size(); ++c) {
      Report(phase.name, phase.clients[c], tallies[c], seconds);
      answers += static_cast<long>(tallies[c].latencyMs.size());
    }
    if (options.servicePid > 0 && answers > 0) {
      std::printf("%-8s service  %.2f s of CPU in %.1f s, %.0f us per answer\n", phase.name, cpu, seconds,
                  cpu * 1e6 / static_cast<double>(answers));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the renders still under way finish
  }
  return 0;
}
