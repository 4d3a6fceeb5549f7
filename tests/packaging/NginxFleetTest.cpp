// The shipped nginx configuration (packaging/nginx/vantile-chartd.conf) in front of two real vantile-chartd
// instances, all on 127.0.0.1: what passes through it unchanged, a load during which one instance stops,
// what its cache still serves when every instance is gone, many clients asking the same at once, long-lived
// client connections over HTTP/1.1 and HTTP/2 (h2load), and more charts than its key zone once held.
// Images are read back by ZXing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/packaging/NginxProcess.h"
#include "tests/service/http/ChartdProcess.h"
#include "tests/service/http/HttpClient.h"
#include "tests/service/support/DecodeQr.h"
#include "tests/service/support/RunProgram.h"

namespace packagingtest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using servicetest::ChartdProcess;
using servicetest::DecodeQrImage;
using servicetest::ExitStatus;
using servicetest::FormEncode;
using servicetest::HttpClient;
using servicetest::HttpReply;
using servicetest::RawAnswer;
using servicetest::RawConnection;

constexpr const char* kTextPlain = "text/plain; charset=utf-8";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int Occurrences(const std::string& text, const std::string& piece) {
  int count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
  return count;
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string ChartQuery(const std::string& text, const std::string& more = "") {
  return "cht=qr&chs=120x120&chl=" + FormEncode(text) + more;
}

struct LoggedRequest {
  std::string method, target, status;
};

// What an instance answered, from its access log on standard error (lines "TIME PEER METHOD TARGET STATUS
// BYTES DURATION"; the service's own messages start with its name).
std::vector<LoggedRequest> AccessLog(const ChartdProcess& instance) {
  std::vector<LoggedRequest> requests;
  std::istringstream lines(instance.StandardError());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string time, peer, method, target, status, bytes, duration, more;
    if (fields >> time >> peer >> method >> target >> status >> bytes >> duration && !(fields >> more) &&
        time.ends_with('Z'))
      requests.push_back({method, target, status});
  }
  return requests;
}

// A listening socket on 127.0.0.1 at a port the kernel chose, which goes in `port`.
int ListenOnLoopback(int& port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = std::strerror(errno);
    if (listener >= 0) close(listener);
    throw std::runtime_error("cannot listen on 127.0.0.1: " + reason);
  }
  port = ntohs(address.sin_port);
  return listener;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// An instance the test stands in for, on 127.0.0.1: it reads requests without a body (GET, HEAD) on
// keep-alive connections and answers each with `answer(its request line)`, or, when that is empty, closes
// the connection without a byte of answer, as a crashing instance does. With `hold` above 1 it answers none
// until `hold` requests wait at once (or 20 s have passed), then those and every later one at once.
class StandInInstance {
 public:
  using Answer = std::function<std::string(const std::string& requestLine)>;
  explicit StandInInstance(Answer answer, int hold = 1) : answer_(std::move(answer)), hold_(hold) {
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInInstance() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }
  StandInInstance(const StandInInstance&) = delete;
  StandInInstance& operator=(const StandInInstance&) = delete;

  int Port() const { return port_; }
  // Requests received so far.
  int Requests() const { return requests_; }
  // How many requests waited when it began to answer; 0 before then.
  int HeldAtOnce() const { return heldAtOnce_; }

 private:
  struct Connection {
    int fd;
    std::string received;
    std::vector<std::string> waiting;  // request lines, in the order they came
  };

  void Serve() {
    std::vector<Connection> connections;
    bool answering = false;
    const auto giveUp = Clock::now() + 20s;
    while (!stop_) {
      std::vector<pollfd> polled{{listener_, POLLIN, 0}};
      for (const Connection& connection : connections) polled.push_back({connection.fd, POLLIN, 0});
      if (poll(polled.data(), polled.size(), 20) < 0) continue;
      for (std::size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents != 0) Receive(connections[i - 1]);
      }
      if ((polled[0].revents & POLLIN) != 0) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) connections.push_back({fd, {}, {}});
      }
      std::size_t waiting = 0;
      for (const Connection& connection : connections) waiting += connection.waiting.size();
      if (!answering && (waiting >= static_cast<std::size_t>(hold_) || Clock::now() >= giveUp)) {
        answering = true;
        heldAtOnce_ = static_cast<int>(waiting);
      }
      if (answering) {
        for (Connection& connection : connections) AnswerWaiting(connection);
      }
      std::erase_if(connections, [](const Connection& connection) { return connection.fd < 0; });
    }
    for (const Connection& connection : connections) close(connection.fd);
  }

  void Receive(Connection& connection) {
    char buffer[16384];
    const ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      close(connection.fd);
      connection.fd = -1;
      return;
    }
    connection.received.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = connection.received.find("\r\n\r\n")) != std::string::npos;) {
      connection.waiting.push_back(connection.received.substr(0, connection.received.find("\r\n")));
      connection.received.erase(0, end + 4);
      ++requests_;
    }
  }

  void AnswerWaiting(Connection& connection) {
    if (connection.fd < 0) return;
    for (const std::string& requestLine : connection.waiting) {
      const std::string answer = answer_(requestLine);
      if (answer.empty() || !SendAll(connection.fd, answer)) {
        close(connection.fd);
        connection.fd = -1;
        break;
      }
    }
    connection.waiting.clear();
  }

  Answer answer_;
  int hold_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> heldAtOnce_{0};
  std::thread thread_;
};

// A stand-in's answer: the request passed to a real instance, on a connection of its own that it closes,
// and its answer as it came (with Connection: close, so that nginx does not send another on it).
StandInInstance::Answer PassedTo(int instancePort) {
  return [instancePort](const std::string& requestLine) {
    RawConnection instance(instancePort);
    if (!instance.Send(requestLine + "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")) return std::string();
    return instance.ReceiveAll(10s);
  };
}

// The first line of `text` that starts with `start`; empty when there is none.
std::string LineStartingWith(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(start)) return line;
  }
  return {};
}

// h2load's report of a run with these arguments (nghttp2-client), which must end within two minutes.
std::string RunH2load(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{"timeout", "120", "h2load"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const servicetest::ProgramRun run = servicetest::RunProgram(command, "");
  if (!run.started || run.exitCode == 127)
    return "h2load did not run (install nghttp2-client: scripts/ensure-packages build test): " + run.err;
  if (run.exitCode == 124) return "h2load did not finish within 120 s:\n" + run.out;
  return run.out + run.err;
}

// Two real instances; each test starts nginx in front of the upstreams it wants.
class NginxFleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nginxProgram_ = FindNginx();
    ASSERT_FALSE(nginxProgram_.empty())
        << "nginx is missing: install Debian's nginx (scripts/ensure-packages build test)";
    std::string pattern = (std::filesystem::temp_directory_path() / "vantile-fleet-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << pattern;
    folder_ = pattern;
    for (auto& instance : instances_) {
      instance = std::make_unique<ChartdProcess>(std::vector<std::string>{"--access-log", "--threads", "2"});
      ASSERT_TRUE(instance->Started()) << instance->FirstLine() << instance->StandardError();
    }
  }

  void TearDown() override {
    nginx_.reset();
    for (auto& instance : instances_) instance.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // nginx with the shipped configuration, its two upstream servers on these ports, its HTTPS lines in use
  // with a certificate of the test's, in a folder and with a cache of its own.
  void StartNginx(int firstPort, int secondPort) {
    nginx_.reset();
    const std::string shipped = ReadFile(VANTILE_NGINX_SITE);
    ASSERT_FALSE(shipped.empty()) << "cannot read " << VANTILE_NGINX_SITE;
    ASSERT_NO_FATAL_FAILURE(MakeCertificate());
    // The ports are free when asked, but another program may take one before nginx binds it: then again.
    for (int attempt = 1; attempt <= 5; ++attempt) {
      const std::string folder = folder_ + "/nginx-" + std::to_string(++nginxStarts_);
      const int port = FreeLoopbackPort();
      httpsPort_ = FreeLoopbackPort();
      ASSERT_NE(port, 0);
      ASSERT_NE(httpsPort_, 0);
      const std::string site = FillInSite(shipped, {
          {"server 127.0.0.1:8707 ", "server 127.0.0.1:" + std::to_string(firstPort) + " "},
          {"server 127.0.0.1:8708 ", "server 127.0.0.1:" + std::to_string(secondPort) + " "},
          {"listen 80;", "listen 127.0.0.1:" + std::to_string(port) + ";"},
          {"# listen 443 ssl http2;", "listen 127.0.0.1:" + std::to_string(httpsPort_) + " ssl http2;"},
          {"# ssl_certificate /etc/ssl/certs/charts.example.org.pem;", "ssl_certificate " + certificate_ + ";"},
          {"# ssl_certificate_key /etc/ssl/private/charts.example.org.key;", "ssl_certificate_key " + key_ + ";"},
          {"proxy_cache_path /var/cache/nginx/vantile-chartd ", "proxy_cache_path " + folder + "/cache "},
      }, VANTILE_NGINX_SITE);
      nginx_ = std::make_unique<NginxProcess>(nginxProgram_, folder, site, port);
      if (nginx_->Started() || !nginx_->PortWasTaken()) break;
    }
    ASSERT_TRUE(nginx_->Started()) << nginx_->Log();
  }
  void StartNginxOnBothInstances() { StartNginx(instances_[0]->Port(), instances_[1]->Port()); }

  // A self-signed certificate for 127.0.0.1 and its key, made once per test by openssl.
  void MakeCertificate() {
    if (!certificate_.empty()) return;
    const std::string certificate = folder_ + "/certificate.pem";
    const std::string key = folder_ + "/key.pem";
    const servicetest::ProgramRun run = servicetest::RunProgram(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
         "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out",
         certificate},
        "");
    ASSERT_EQ(run.exitCode, 0) << "openssl could not make a certificate (install openssl): " << run.err;
    certificate_ = certificate;
    key_ = key;
  }

  std::string HttpsUrl(const std::string& pathAndQuery) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + pathAndQuery;
  }

  // SIGTERM, and the instance must finish what it has under way and end with 0.
  void Stop(ChartdProcess& instance) {
    instance.Signal(SIGTERM);
    const ExitStatus status = instance.Wait(30s);
    EXPECT_TRUE(status.exited && status.code == 0) << instance.StandardError();
  }

  HttpReply Send(HttpClient& client, const std::string& method, const std::string& target,
                 const std::string& body = {}) {
    if (method == "POST") return client.Post(nginx_->Url(target), body);
    return client.Request(method, nginx_->Url(target));
  }

  std::string nginxProgram_;
  std::string folder_;
  std::string certificate_, key_;
  int nginxStarts_ = 0;
  int httpsPort_ = 0;
  std::array<std::unique_ptr<ChartdProcess>, 2> instances_;
  std::unique_ptr<NginxProcess> nginx_;
};

TEST_F(NginxFleetTest, PassesRequestsAndAnswersThroughUnchanged) {
  ASSERT_NO_FATAL_FAILURE(StartNginxOnBothInstances());
  struct Row {
    const char* name;
    std::string method, target, body;
    long status;
    std::string contentType;
    std::string carries;  // the data the QR Code in the answer must carry; empty: not an image read back
  };
  // Bytes that a proxy re-encoding the target, or decoding it, would change.
  const std::string reserved = "1+1=2 & 100% sure; a/b?c#d";
  const std::string longText = Repeat("東", 950);  // 2,850 bytes: a request line of 8,600 characters
  const std::string pad = "pad=" + std::string(40 * 1024, 'x') + "&";
  const Row rows[] = {
      {"ReservedBytesInTheQuery", "GET", "/chart?" + ChartQuery(reserved), "", 200, "image/png", reserved},
      {"Gif", "GET", "/chart?" + ChartQuery("gif", "&chof=gif"), "", 200, "image/gif", "gif"},
      {"Head", "HEAD", "/chart?" + ChartQuery("head"), "", 200, "image/png", ""},
      {"PostedForm", "POST", "/chart", ChartQuery(reserved), 200, "image/png", reserved},
      {"PostedFormOf40KiB", "POST", "/chart", pad + ChartQuery("long form"), 200, "image/png", "long form"},
      {"RequestLinePastNginxsDefault8KB", "GET", "/chart?chs=400x400&cht=qr&chl=" + FormEncode(longText), "", 200,
       "image/png", longText},
      {"TooMuchTextIsTheInstances400", "GET", "/chart?" + ChartQuery(Repeat("東京", 1000)), "", 400, kTextPlain, ""},
      {"RequestLineOver32KiBIsTheInstances414", "GET", "/chart?" + pad + ChartQuery("a"), "", 414, kTextPlain, ""},
      {"BadQuery", "GET", "/chart?cht=qx&chs=100x100&chl=a", "", 400, kTextPlain, ""},
      {"UnknownPath", "GET", "/nothing-here", "", 404, kTextPlain, ""},
      {"Health", "GET", "/health", "", 200, kTextPlain, ""},
  };
  HttpClient client;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HttpReply reply = Send(client, row.method, row.target, row.body);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, row.status) << reply.body;
    EXPECT_EQ(reply.Header("content-type"), row.contentType);
    if (row.contentType.starts_with("image/")) {
      EXPECT_EQ(reply.Header("cache-control"), "public, max-age=86400");
      EXPECT_FALSE(reply.Header("content-length").empty());
    } else {
      // The instance's own line of text, not a page of nginx's.
      ASSERT_FALSE(reply.body.empty());
      EXPECT_EQ(reply.body.find('\n'), reply.body.size() - 1) << reply.body;
    }
    if (row.method == "HEAD") {
      EXPECT_TRUE(reply.body.empty());
    }
    if (!row.carries.empty()) {
      const servicetest::DecodedImage image = DecodeQrImage(reply.body);
      ASSERT_TRUE(image.qrFound) << image.error;
      EXPECT_EQ(image.bytes, row.carries);
    }
  }
}

// Distinct charts (no answer can come from the cache), a quarter of them posted, from several clients at
// once; a third of the way through, the first instance gets SIGTERM.
TEST_F(NginxFleetTest, EveryRequestIsAnsweredWhileAnInstanceStopsMidLoad) {
  ASSERT_NO_FATAL_FAILURE(StartNginxOnBothInstances());
  constexpr int kRequests = 480;
  constexpr int kClients = 6;
  struct Outcome {
    std::string target, text;
    HttpReply reply;
  };
  std::vector<Outcome> outcomes(kRequests);
  for (int i = 0; i < kRequests; ++i) outcomes[i].text = "fleet chart " + std::to_string(i);

  std::atomic<int> next{0};
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  int done = 0;
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(std::make_unique<HttpClient>());
  std::vector<std::thread> threads;
  for (auto& client : clients) {
    threads.emplace_back([&, client = client.get()] {
      for (int i; (i = next++) < kRequests;) {
        Outcome& outcome = outcomes[i];
        const bool post = i % 4 == 3;
        outcome.target = post ? "/chart" : "/chart?" + ChartQuery(outcome.text);
        outcome.reply = Send(*client, post ? "POST" : "GET", outcome.target, post ? ChartQuery(outcome.text) : "");
        const std::lock_guard lock(doneMutex);
        ++done;
        doneChanged.notify_all();
      }
    });
  }
  {
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done >= kRequests / 3; });
  }
  instances_[0]->Signal(SIGTERM);
  for (std::thread& thread : threads) thread.join();
  const ExitStatus stopped = instances_[0]->Wait(30s);
  EXPECT_TRUE(stopped.exited && stopped.code == 0) << instances_[0]->StandardError();

  int failures = 0;
  for (int i = 0; i < kRequests; ++i) {
    const HttpReply& reply = outcomes[i].reply;
    const bool good = reply.ok && reply.status == 200 && DecodeQrImage(reply.body).bytes == outcomes[i].text;
    if (!good && ++failures <= 5)
      ADD_FAILURE() << "request " << i << " (" << outcomes[i].target << "): "
                    << (reply.ok ? "status " + std::to_string(reply.status) + ", " + reply.body : reply.error);
  }
  EXPECT_EQ(failures, 0) << nginx_->Log();

  // Both instances answered charts, and every chart asked for by GET was answered by one of them.
  std::vector<std::string> answered;
  for (const auto& instance : instances_) {
    int charts = 0;
    for (const LoggedRequest& request : AccessLog(*instance)) {
      if (request.status != "200" || !request.target.starts_with("/chart")) continue;
      ++charts;
      answered.push_back(request.target);
    }
    EXPECT_GT(charts, 0) << "instance on port " << instance->Port() << " answered no chart";
  }
  std::sort(answered.begin(), answered.end());
  for (const Outcome& outcome : outcomes) {
    if (outcome.target != "/chart") {
      EXPECT_TRUE(std::binary_search(answered.begin(), answered.end(), outcome.target)) << outcome.target;
    }
  }
}

TEST_F(NginxFleetTest, ChartsFetchedBeforeAreServedWithEveryInstanceStopped) {
  ASSERT_NO_FATAL_FAILURE(StartNginxOnBothInstances());
  struct Row {
    const char* name;
    std::string fetchMethod, target, body;  // fetched this way while the instances run
    long fetchedStatus;
    std::string againMethod;  // asked again this way once they are all gone
    long againStatus;         // 200: from nginx's cache, the bytes first answered; 502: nothing kept
  };
  const Row rows[] = {
      {"PngKept", "GET", "/chart?" + ChartQuery("kept png"), "", 200, "GET", 200},
      {"GifKept", "GET", "/chart?" + ChartQuery("kept gif", "&chof=gif"), "", 200, "GET", 200},
      {"HeadOfAKeptChart", "GET", "/chart?" + ChartQuery("kept for head"), "", 200, "HEAD", 200},
      {"ErrorNotKept", "GET", "/chart?cht=qr&chs=100x100", "", 400, "GET", 502},
      {"PostNotKept", "POST", "/chart", ChartQuery("posted"), 200, "POST", 502},
      {"NeverFetched", "", "/chart?" + ChartQuery("never fetched"), "", 0, "GET", 502},
  };
  HttpClient client;
  std::vector<HttpReply> first;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    first.push_back(row.fetchMethod.empty() ? HttpReply{} : Send(client, row.fetchMethod, row.target, row.body));
    if (!row.fetchMethod.empty()) {
      EXPECT_EQ(first.back().status, row.fetchedStatus) << first.back().error;
    }
  }
  for (auto& instance : instances_) Stop(*instance);

  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const HttpReply again = Send(client, row.againMethod, row.target, row.body);
    ASSERT_TRUE(again.ok) << again.error;
    ASSERT_EQ(again.status, row.againStatus) << again.body << nginx_->Log();
    if (row.againStatus != 200) continue;
    EXPECT_EQ(again.Header("content-type"), first[i].Header("content-type"));
    EXPECT_EQ(again.Header("cache-control"), "public, max-age=86400");
    if (row.againMethod == "HEAD") {
      EXPECT_TRUE(again.body.empty());
      EXPECT_EQ(again.Header("content-length"), std::to_string(first[i].body.size()));
    } else {
      EXPECT_EQ(again.body, first[i].body);
    }
  }
}

// A browser that reloads a chart sends the ETag it has; nginx answers from its cache with 304, also for a chart
// it never kept when the tag is the one every instance gives, and with the whole chart for a stale tag.
TEST_F(NginxFleetTest, RevalidationsGet304ThroughTheCache) {
  ASSERT_NO_FATAL_FAILURE(StartNginxOnBothInstances());
  HttpClient client;
  const std::string kept = "/chart?" + ChartQuery("revalidated");
  const HttpReply first = Send(client, "GET", kept);
  ASSERT_EQ(first.status, 200) << first.error << first.body;
  const std::string tag = first.Header("etag");
  ASSERT_FALSE(tag.empty()) << "no ETag came through nginx";
  // The instances agree on the tag, so the one nginx asked does not matter.
  for (const auto& instance : instances_) {
    EXPECT_EQ(client.Get(instance->Url(kept)).Header("etag"), tag);
  }
  const std::string neverKept = "/chart?" + ChartQuery("never kept by nginx");
  const std::string neverKeptTag = client.Get(instances_[1]->Url(neverKept)).Header("etag");
  ASSERT_FALSE(neverKeptTag.empty());

  struct Row {
    const char* name;
    std::string method, target, ifNoneMatch;
    long status;
  };
  const Row rows[] = {
      {"TheTagItHas", "GET", kept, tag, 304},
      {"TheTagInAList", "GET", kept, "\"0123\", " + tag, 304},
      {"Any", "GET", kept, "*", 304},
      {"HeadWithTheTag", "HEAD", kept, tag, 304},
      {"AStaleTag", "GET", kept, "\"0123456789abcdef\"", 200},
      {"AChartNginxNeverKept", "GET", neverKept, neverKeptTag, 304},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HttpReply reply =
        client.Request(row.method, nginx_->Url(row.target), {"If-None-Match: " + row.ifNoneMatch});
    ASSERT_TRUE(reply.ok) << reply.error;
    ASSERT_EQ(reply.status, row.status) << reply.body << nginx_->Log();
    EXPECT_EQ(reply.Header("etag"), row.target == kept ? tag : neverKeptTag);
    // nginx answers a chart it keeps itself, without asking an instance.
    if (row.target == kept) {
      EXPECT_EQ(reply.Header("x-cache-status"), "HIT");
    }
    if (row.status == 304) {
      EXPECT_TRUE(reply.body.empty());
    } else {
      EXPECT_EQ(reply.body, first.body);
    }
  }
}

// nginx tries the first server of a fresh upstream first, so with a new nginx for each row every request
// meets the broken instance before the real one. POST is made again too: it only renders.
TEST_F(NginxFleetTest, ARequestAnInstanceBreaksOffIsAnsweredByTheNext) {
  struct Row {
    const char* name;
    std::string method, target, body, carries;
  };
  const Row rows[] = {
      {"Get", "GET", "/chart?" + ChartQuery("retried get"), "", "retried get"},
      {"Head", "HEAD", "/chart?" + ChartQuery("retried head"), "", ""},
      {"Post", "POST", "/chart", ChartQuery("retried post"), "retried post"},
      {"PostOf40KiB", "POST", "/chart", "pad=" + std::string(40 * 1024, 'x') + "&" + ChartQuery("retried long"),
       "retried long"},
  };
  StandInInstance broken([](const std::string&) { return std::string(); });
  HttpClient client;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int brokenOffBefore = broken.Requests();
    ASSERT_NO_FATAL_FAILURE(StartNginx(broken.Port(), instances_[0]->Port()));
    const HttpReply reply = Send(client, row.method, row.target, row.body);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.status, 200) << reply.body << nginx_->Log();
    EXPECT_EQ(broken.Requests(), brokenOffBefore + 1) << "the request did not meet the broken instance";
    if (row.carries.empty()) {
      EXPECT_TRUE(reply.body.empty());
      EXPECT_EQ(reply.Header("content-type"), "image/png");
    } else {
      EXPECT_EQ(DecodeQrImage(reply.body).bytes, row.carries);
    }
  }
}

// Behind nginx every request comes from nginx; with the last X-Forwarded-For entry trusted, as the template
// unit does, two clients still get a share each. One instance with one render thread and room for two queued
// charts per client, held stopped while each client sends six heavy charts through nginx: each client gets at
// least its own two, where one share for both would answer three at most.
TEST_F(NginxFleetTest, ClientsBehindTheBalancerGetAShareEach) {
  instances_[0] = std::make_unique<ChartdProcess>(std::vector<std::string>{
      "--trust-forwarded-for", "--render-threads", "1", "--render-queue-per-client", "2", "--cache-bytes", "0"});
  ASSERT_TRUE(instances_[0]->Started()) << instances_[0]->StandardError();
  ASSERT_NO_FATAL_FAILURE(StartNginx(instances_[0]->Port(), instances_[0]->Port()));
  const char* const clients[] = {"127.0.0.2", "127.0.0.3"};
  constexpr int kEach = 6;
  instances_[0]->Signal(SIGSTOP);
  std::vector<std::unique_ptr<servicetest::RawConnection>> sent[2];
  for (int i = 0; i < kEach; ++i) {
    for (int c = 0; c < 2; ++c) {
      // 1000x300 at level H with 1,200 bytes: some milliseconds of drawing each, every one distinct.
      const std::string data = std::to_string(c) + "-" + std::to_string(i) + "-" + std::string(1200, 'x');
      auto connection = std::make_unique<servicetest::RawConnection>(nginx_->Port(), clients[c]);
      ASSERT_TRUE(connection->Connected());
      ASSERT_TRUE(connection->Send("GET /chart?cht=qr&chs=1000x300&chld=H&chl=" + data +
                                   " HTTP/1.1\r\nHost: charts.example.org\r\nConnection: close\r\n\r\n"));
      sent[c].push_back(std::move(connection));
    }
  }
  std::this_thread::sleep_for(300ms);  // for nginx to pass them on; any it passes later only find more room
  instances_[0]->Signal(SIGCONT);
  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(clients[c]);
    int answered = 0;
    for (auto& connection : sent[c]) {
      const std::vector<servicetest::RawAnswer> answers = servicetest::SplitAnswers(connection->ReceiveAll(30s));
      ASSERT_EQ(answers.size(), 1U) << nginx_->Log();
      EXPECT_TRUE(answers.front().status == 200 || answers.front().status == 503) << answers.front().head;
      answered += answers.front().status == 200;
    }
    EXPECT_GE(answered, 2) << instances_[0]->StandardError();
  }
}

// 32 clients ask for the same thing at once, each on a connection of its own, through an instance that holds
// every request until all 32 have come: had nginx held any back until another was answered (a cache lock),
// they would all wait until nginx gave up on its lock, as its error log would say. The same new chart: one
// answer is kept, and the next request is answered from the cache. An error, never kept: the same one from
// every client, and distinct ones, are each the instance's own line of text.
TEST_F(NginxFleetTest, ClientsAskingAtOnceAreNotHeldBackForEachOther) {
  constexpr int kClients = 32;
  struct Row {
    const char* name;
    std::string target;
    bool sameForAll;  // false: the client's number is added to the target
    long status;      // 200: a chart carrying "asked at once"; 400: the instance's own error text
  };
  const Row rows[] = {
      {"SameNewChart", "/chart?" + ChartQuery("asked at once"), true, 200},
      {"SameErrorUrl", "/chart?cht=qr&chs=100x100", true, 400},
      {"DistinctErrorUrls", "/chart?cht=qr&chs=100x100&client=", false, 400},
  };
  HttpClient client;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StandInInstance relay(PassedTo(instances_[0]->Port()), kClients);
    ASSERT_NO_FATAL_FAILURE(StartNginx(relay.Port(), relay.Port()));
    std::vector<std::string> targets;
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < kClients; ++i) {
      targets.push_back(row.sameForAll ? row.target : row.target + std::to_string(i));
      connections.push_back(std::make_unique<RawConnection>(nginx_->Port()));
      ASSERT_TRUE(connections.back()->Send("GET " + targets.back() +
                                           " HTTP/1.1\r\nHost: charts.example.org\r\nConnection: close\r\n\r\n"));
    }
    for (int i = 0; i < kClients; ++i) {
      const std::vector<RawAnswer> answers = servicetest::SplitAnswers(connections[i]->ReceiveAll(30s));
      ASSERT_EQ(answers.size(), 1U) << "client " << i << nginx_->Log();
      const RawAnswer& answer = answers.front();
      ASSERT_EQ(answer.status, row.status) << answer.head;
      if (row.status == 200) {
        EXPECT_EQ(DecodeQrImage(answer.body).bytes, "asked at once") << "client " << i;
      } else {
        const HttpReply direct = client.Get(instances_[0]->Url(targets[i]));
        EXPECT_EQ(direct.status, row.status);
        EXPECT_EQ(answer.body, direct.body) << "client " << i;
        EXPECT_NE(answer.head.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos)
            << answer.head;
      }
    }
    EXPECT_EQ(relay.HeldAtOnce(), kClients) << "requests that reached an instance before the first was answered";
    EXPECT_EQ(relay.Requests(), kClients) << "each request reaches an instance once";
    EXPECT_EQ(Occurrences(nginx_->ErrorLog(), "cache lock timeout"), 0) << "requests nginx held back for a cache lock";
    if (row.status == 200) {
      const HttpReply again = Send(client, "GET", row.target);
      EXPECT_EQ(again.status, 200);
      EXPECT_EQ(again.Header("x-cache-status"), "HIT");
      EXPECT_EQ(relay.Requests(), kClients);
    }
  }
}

// nginx ends a client's connection after keepalive_requests answers: past nginx's default of 1,000, an
// HTTP/2 client loses the streams it has open, and a pipelining HTTP/1.1 client the requests it sent after
// the last answer. h2load counts each lost one as failed; the chart comes from nginx's cache after the first.
TEST_F(NginxFleetTest, ClientConnectionsOutlastAThousandRequests) {
  ASSERT_NO_FATAL_FAILURE(StartNginxOnBothInstances());
  const std::string target = "/chart?" + ChartQuery("many on one connection");
  HttpClient client;
  ASSERT_EQ(Send(client, "GET", target).status, 200);
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string url;
    int requests;
    std::string protocol;
  };
  const Row rows[] = {
      {"Http2OverTlsOn32Connections", {"-c", "32"}, HttpsUrl(target), 100000, "h2"},
      {"PipelinedHttp11On2Connections", {"--h1", "-c", "2", "-m", "16"}, nginx_->Url(target), 4000, "http/1.1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arguments{"-n", std::to_string(row.requests)};
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    arguments.push_back(row.url);
    const std::string report = RunH2load(arguments);
    const std::string n = std::to_string(row.requests);
    EXPECT_EQ(LineStartingWith(report, "Application protocol: "), "Application protocol: " + row.protocol) << report;
    EXPECT_EQ(LineStartingWith(report, "requests: "), "requests: " + n + " total, " + n + " started, " + n + " done, " +
                                                          n + " succeeded, 0 failed, 0 errored, 0 timeout");
    EXPECT_EQ(LineStartingWith(report, "status codes: "), "status codes: " + n + " 2xx, 0 3xx, 0 4xx, 0 5xx");
  }
}

// Over HTTP/2 the request target is a header of its own (:path), which nginx bounds as it bounds an
// HTTP/1.1 request line: a long chart and the instance's own 414 come through HTTPS as they do over HTTP.
// curl checks the test's certificate.
TEST_F(NginxFleetTest, LongRequestLinesReachTheInstancesOverHttp2) {
  ASSERT_NO_FATAL_FAILURE(StartNginxOnBothInstances());
  const std::string longText = Repeat("東", 950);  // 2,850 bytes: a request line of 8,600 characters
  struct Row {
    const char* name;
    std::string target;
    std::string statusAndVersion;  // curl's %{http_code} %{http_version}
    std::string carries;           // the data of the chart answered; empty: an error
  };
  const Row rows[] = {
      {"PastNginxsDefault8KB", "/chart?chs=400x400&cht=qr&chl=" + FormEncode(longText), "200 2", longText},
      {"Over32KiBIsTheInstances414", "/chart?pad=" + std::string(40 * 1024, 'x') + "&" + ChartQuery("a"), "414 2", ""},
  };
  const std::string bodyPath = folder_ + "/http2-body";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const servicetest::ProgramRun run =
        servicetest::RunProgram({"curl", "-sS", "--http2", "--max-time", "20", "--cacert", certificate_, "-o",
                                 bodyPath, "-w", "%{http_code} %{http_version}", HttpsUrl(row.target)},
                                "");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, row.statusAndVersion);
    const std::string body = ReadFile(bodyPath);
    if (row.carries.empty()) {
      EXPECT_EQ(body.find('\n'), body.size() - 1) << body;
    } else {
      EXPECT_EQ(DecodeQrImage(body).bytes, row.carries);
    }
  }
}

// The key zone once held about 81,000 keys (10 MB); past that nginx made room by dropping the oldest
// answers, and under load answered 500. 90,000 distinct charts are each asked of an instance once and kept:
// the first ones still come from the cache after the last. The instance is a stand-in that answers every
// chart with the same bytes, a real instance's: the test is of nginx's cache, and a real render for each
// would double its time.
TEST_F(NginxFleetTest, MoreChartsThanTheOldKeyZoneHeldAreAllKept) {
  constexpr int kCharts = 90000;
  constexpr int kClients = 4;
  constexpr int kAskedAgain = 1000;
  HttpClient client;
  const HttpReply chart = client.Get(instances_[0]->Url("/chart?cht=qr&chs=29x29&chl=k"));
  ASSERT_EQ(chart.status, 200) << chart.error;
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                             std::to_string(chart.body.size()) + "\r\nCache-Control: " +
                             chart.Header("cache-control") + "\r\n\r\n" + chart.body;
  StandInInstance instance([&answer](const std::string&) { return answer; });
  ASSERT_NO_FATAL_FAILURE(StartNginx(instance.Port(), instance.Port()));

  const auto target = [](int i) { return "/chart?cht=qr&chs=29x29&chl=k" + std::to_string(i); };
  std::atomic<int> next{0};
  std::atomic<int> failures{0};
  std::mutex firstFailuresMutex;
  std::vector<std::string> firstFailures;
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&] {
      HttpClient own;
      for (int i; (i = next++) < kCharts;) {
        const HttpReply reply = Send(own, "GET", target(i));
        if (reply.ok && reply.status == 200 && reply.Header("x-cache-status") == "MISS") continue;
        const std::lock_guard lock(firstFailuresMutex);
        if (++failures <= 5)
          firstFailures.push_back(target(i) + ": " + (reply.ok ? std::to_string(reply.status) + " " +
                                                                     reply.Header("x-cache-status") + " " + reply.body
                                                               : reply.error));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0) << ::testing::PrintToString(firstFailures) << nginx_->Log();
  EXPECT_EQ(instance.Requests(), kCharts);
  EXPECT_EQ(Occurrences(nginx_->ErrorLog(), "could not allocate node"), 0)
      << "requests for which nginx's key zone had no room";
  int hits = 0;
  for (int i = 0; i < kAskedAgain; ++i) hits += Send(client, "GET", target(i)).Header("x-cache-status") == "HIT";
  EXPECT_EQ(hits, kAskedAgain) << "of the first charts asked again, the ones still in nginx's cache";
}

}  // namespace
}  // namespace packagingtest
