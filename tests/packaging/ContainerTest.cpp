// The vantile-chartd image on podman, as tests/packaging/container/check-container builds it and runs this
// test: the image alone with a read-only root, no capabilities and its own user; then the shipped
// Deployment, played by podman kube play as two pods (tests/packaging/kubernetes/adapt-for-podman.mjs turns
// what podman 4.3 takes differently into what it takes), behind the shipped nginx site, restarted one by one
// under load, run after run: not one request may fail. Charts are read back by ZXing.
//
// check-container passes, in the environment: VANTILE_PODMAN (a podman with the test's own store and
// configuration), VANTILE_IMAGE (the image it built), VANTILE_PROJECT (the clean clone it built from, whose
// manifests and nginx site are the ones used), VANTILE_NPM_FOLDER (the npm packages the manifest scripts
// read YAML with) and VANTILE_WORK_DIR (a folder of this run's).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/packaging/NginxProcess.h"
#include "tests/service/http/HttpClient.h"
#include "tests/service/support/DecodeQr.h"
#include "tests/service/support/RunProgram.h"

namespace packagingtest {
namespace {

using namespace std::chrono_literals;
using servicetest::DecodeQrImage;
using servicetest::FormEncode;
using servicetest::HttpClient;
using servicetest::HttpReply;
using servicetest::ProgramRun;
using servicetest::RunProgram;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;          // rolling restarts, each of every pod in turn, under one load
constexpr int kLoadClients = 6;   // client threads, each with one keep-alive connection to nginx
constexpr int kReadBackEvery = 50;  // one answer in this many is read back by ZXing

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The end of a long text, such as nginx's error log after a run that failed many times.
std::string Tail(const std::string& text, std::size_t bytes = 8000) {
  return text.size() <= bytes ? text : "...\n" + text.substr(text.size() - bytes);
}

std::string Said(const ProgramRun& run) {
  if (!run.started) return "could not start: " + run.err;
  return "exit " + std::to_string(run.exitCode) + ": " + run.out + run.err;
}

// The line of /proc/PID/status that starts with `field`, its value alone ("Uid:\t65532\t..." gives
// "65532\t...").
std::string StatusField(const std::string& pid, const std::string& field) {
  std::istringstream lines(ReadFile("/proc/" + pid + "/status"));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(field + ":")) {
      const std::size_t value = line.find_first_not_of(" \t", field.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return "";
}

// The sum of the series of `name` whose labels hold `labels`, in a Prometheus text page.
double MetricSum(const std::string& page, const std::string& name, const std::string& labels) {
  double sum = 0;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(name + "{") || line.find(labels) == std::string::npos) continue;
    sum += std::strtod(line.substr(line.rfind(' ') + 1).c_str(), nullptr);
  }
  return sum;
}

class ContainerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    podman_ = Environment("VANTILE_PODMAN");
    image_ = Environment("VANTILE_IMAGE");
    project_ = Environment("VANTILE_PROJECT");
    npmFolder_ = Environment("VANTILE_NPM_FOLDER");
    work_ = Environment("VANTILE_WORK_DIR");
    if (podman_.empty() || image_.empty() || project_.empty() || npmFolder_.empty() || work_.empty()) return;
    // A network of the suite's own, on a /24 that no route of this machine covers, so that its bridge, its
    // addresses and its rules meet nothing else here.
    std::mt19937 random(std::random_device{}());
    const std::string routes = ReadFile("/proc/net/route");
    for (int attempt = 0; attempt < 50 && subnet_.empty(); ++attempt) {
      const int third = std::uniform_int_distribution<int>(1, 254)(random);
      // /proc/net/route has destinations in hex, lowest byte first: 10.89.X.0 is 00XX590A.
      char destination[9];
      std::snprintf(destination, sizeof destination, "00%02X590A", third);
      if (routes.find(destination) != std::string::npos) continue;
      subnet_ = "10.89." + std::to_string(third) + ".";
    }
    network_ = "vantile-test-" + std::to_string(getpid());
    const ProgramRun made = Podman({"network", "create", "--disable-dns", "--subnet", subnet_ + "0/24", network_});
    if (made.exitCode != 0) {
      networkError_ = Said(made);
      network_.clear();
    }
  }

  static void TearDownTestSuite() {
    if (network_.empty()) return;
    Podman({"pod", "rm", "-f", "-a"});
    Podman({"rm", "-f", "-a"});
    Podman({"network", "rm", "-f", network_});
    // The address book of the network's IPAM plugin, which removing the network leaves.
    std::error_code ignored;
    std::filesystem::remove_all("/var/lib/cni/networks/" + network_, ignored);
  }

  void SetUp() override {
    ASSERT_FALSE(podman_.empty() || image_.empty() || project_.empty() || npmFolder_.empty() || work_.empty())
        << "run through tests/packaging/container/check-container, which builds the image and sets "
           "VANTILE_PODMAN, VANTILE_IMAGE, VANTILE_PROJECT, VANTILE_NPM_FOLDER and VANTILE_WORK_DIR";
    ASSERT_FALSE(network_.empty()) << "podman network create failed: " << networkError_;
  }

  static ProgramRun Podman(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), podman_);
    return RunProgram(arguments, "");
  }
  static std::string Inspect(const std::string& container, const std::string& format) {
    return Trimmed(Podman({"inspect", "--format", format, container}).out);
  }

  // Waits (at most 30 s) until GET /health on `url` answers ok; what it got last otherwise.
  static std::string NotHealthy(const std::string& url) {
    HttpClient client;
    std::string last;
    for (const auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
      const HttpReply reply = client.Get(url + "/health");
      if (reply.ok && reply.status == 200 && Trimmed(reply.body) == "ok") return {};
      last = url + "/health: " + (reply.ok ? std::to_string(reply.status) + " " + reply.body : reply.error);
    }
    return last;
  }

  inline static std::string podman_, image_, project_, npmFolder_, work_;
  inline static std::string subnet_, network_, networkError_;
};

TEST_F(ContainerTest, TheImageRunsWithAReadOnlyRootNoCapabilitiesAndItsOwnUser) {
  const std::string name = "vantile-test-alone";
  // Published on 127.0.0.1 at a port podman picks, as port 0 would.
  const ProgramRun started = Podman({"run", "-d", "--name", name, "--network", network_, "--read-only",
                                     "--cap-drop=ALL", "--security-opt=no-new-privileges", "-p", "127.0.0.1::8707",
                                     image_});
  ASSERT_EQ(started.exitCode, 0) << Said(started);
  const std::string published = Trimmed(Podman({"port", name, "8707/tcp"}).out);
  ASSERT_TRUE(published.starts_with("127.0.0.1:")) << "published at '" << published << "'";
  const std::string url = "http://" + published;
  ASSERT_EQ(NotHealthy(url), "") << Podman({"logs", name}).err;

  const std::string text = "from a container";
  HttpClient client;
  const HttpReply chart = client.Get(url + "/chart?cht=qr&chs=200x200&chl=" + FormEncode(text));
  ASSERT_TRUE(chart.ok) << chart.error;
  EXPECT_EQ(chart.status, 200) << chart.body;
  EXPECT_EQ(chart.Header("content-type"), "image/png");
  EXPECT_EQ(DecodeQrImage(chart.body).bytes, text);

  // The image's own user, and what the kernel says of the service's process.
  EXPECT_EQ(Inspect(name, "{{.Config.User}}"), "65532:65532");
  EXPECT_EQ(Inspect(name, "{{.HostConfig.ReadonlyRootfs}}"), "true");
  const std::string pid = Inspect(name, "{{.State.Pid}}");
  EXPECT_EQ(StatusField(pid, "Uid"), "65532\t65532\t65532\t65532");
  EXPECT_EQ(StatusField(pid, "Gid"), "65532\t65532\t65532\t65532");
  EXPECT_EQ(StatusField(pid, "CapEff"), "0000000000000000");
  EXPECT_EQ(StatusField(pid, "CapBnd"), "0000000000000000");
  EXPECT_EQ(StatusField(pid, "NoNewPrivs"), "1");
  const ProgramRun written = Podman({"exec", name, "/bin/sh", "-c", "echo x >/written-by-the-test"});
  EXPECT_NE(written.exitCode, 0);
  EXPECT_NE(written.err.find("Read-only file system"), std::string::npos) << Said(written);

  // SIGTERM (podman stop) ends it cleanly, well within the time podman gives.
  const ProgramRun stopped = Podman({"stop", "-t", "20", name});
  EXPECT_EQ(stopped.exitCode, 0) << Said(stopped);
  EXPECT_EQ(Inspect(name, "{{.State.ExitCode}}"), "0") << Podman({"logs", name}).err;
  Podman({"rm", "-f", name});
}

struct Pod {
  std::string file, name, container, address, mac;
};

// Requests through nginx from several clients until stopped, each a chart no one asked before (so that
// nginx's cache answers none of them), counted by run. Bounded in time (10 minutes) and count.
class Load {
 public:
  explicit Load(std::string url) : url_(std::move(url)) {
    for (int client = 0; client < kLoadClients; ++client) threads_.emplace_back([this, client] { Ask(client); });
  }
  ~Load() { Stop(); }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

  void StartRun(int run) { run_ = run; }
  void Stop() {
    stop_ = true;
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  long Requests(int run) const { return requests_[run]; }
  long Failures(int run) const { return failures_[run]; }
  // For the figures, not for a verdict: the slowest answer of the run and how many took over a second.
  double SlowestSeconds(int run) const { return slowestMicroseconds_[run] / 1e6; }
  long OverASecond(int run) const { return overASecond_[run]; }
  std::string FirstFailures() const {
    std::lock_guard lock(mutex_);
    return firstFailures_;
  }

 private:
  void Ask(int client) {
    HttpClient http;
    const auto end = Clock::now() + 10min;
    for (long n = 0; !stop_ && n < 2'000'000 && Clock::now() < end; ++n) {
      const int run = run_;
      const std::string text = "run " + std::to_string(run) + " client " + std::to_string(client) + " chart " +
                               std::to_string(n);
      const auto asked = Clock::now();
      const HttpReply reply = http.Get(url_ + "/chart?cht=qr&chs=120x120&chl=" + FormEncode(text));
      const long took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count();
      for (long slowest = slowestMicroseconds_[run]; took > slowest;) {
        if (slowestMicroseconds_[run].compare_exchange_weak(slowest, took)) break;
      }
      if (took > 1'000'000) ++overASecond_[run];
      std::string wrong;
      if (!reply.ok) {
        wrong = "no answer: " + reply.error;
      } else if (reply.status != 200 || reply.Header("content-type") != "image/png") {
        wrong = std::to_string(reply.status) + " " + reply.Header("content-type") + ": " + reply.body.substr(0, 200);
      } else if (n % kReadBackEvery == 0 && DecodeQrImage(reply.body).bytes != text) {
        wrong = "the chart does not carry \"" + text + "\"";
      }
      ++requests_[run];
      if (wrong.empty()) continue;
      ++failures_[run];
      std::lock_guard lock(mutex_);
      if (firstFailures_.size() < 4000) firstFailures_ += "run " + std::to_string(run) + ", " + text + ": " + wrong + "\n";
    }
  }

  const std::string url_;
  std::atomic<int> run_{0};
  std::atomic<bool> stop_{false};
  std::atomic<long> requests_[kRuns + 1] = {};
  std::atomic<long> failures_[kRuns + 1] = {};
  std::atomic<long> slowestMicroseconds_[kRuns + 1] = {};
  std::atomic<long> overASecond_[kRuns + 1] = {};
  mutable std::mutex mutex_;
  std::string firstFailures_;
  std::vector<std::thread> threads_;
};

// Each pod keeps its address through a restart only when kube play is given it (--ip, --mac-address); nginx
// knows the instances by address. A pod is restarted as a rolling update would: stopped with the manifest's
// grace period (podman's own stop would wait 10 s), its container must end with 0, not be killed, and once
// started again and ready (its probe, run by podman healthcheck run) the next goes at once. podman 4.3 runs no
// preStop hook; nginx, knowing its instances by address, keeps sending during the pause it would make anyway.
TEST_F(ContainerTest, TheDeploymentBehindNginxLosesNoRequestWhilePodsRestartOneByOne) {
  const ProgramRun adapted = RunProgram({"node", project_ + "/tests/packaging/kubernetes/adapt-for-podman.mjs",
                                         npmFolder_, project_ + "/packaging/kubernetes/deployment.yaml", work_, image_},
                                        "");
  ASSERT_EQ(adapted.exitCode, 0) << Said(adapted);
  std::vector<Pod> pods;
  std::string port, grace;
  std::istringstream lines(adapted.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "port") words >> port;
    if (word == "grace") words >> grace;
    if (word != "pod") continue;
    Pod pod;
    words >> pod.file >> pod.name >> pod.container;
    const int host = 11 + static_cast<int>(pods.size());
    pod.address = subnet_ + std::to_string(host);
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:0a:59:%02x:%02x", std::stoi(subnet_.substr(6)), host);
    pod.mac = mac;
    pods.push_back(pod);
  }
  ASSERT_EQ(pods.size(), 2U) << adapted.out;
  ASSERT_FALSE(port.empty() || grace.empty()) << adapted.out;

  for (const Pod& pod : pods) {
    const ProgramRun played = Podman({"kube", "play", "--network", network_, "--ip", pod.address, "--mac-address",
                                      pod.mac, pod.file});
    ASSERT_EQ(played.exitCode, 0) << Said(played);
  }
  // Ready as the manifest's probe has it, run inside the container, and reachable at its address; what is
  // wrong otherwise.
  const auto ready = [&](const Pod& pod) {
    for (const auto end = Clock::now() + 30s; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
      if (Podman({"healthcheck", "run", pod.container}).exitCode == 0) break;
    }
    const ProgramRun probe = Podman({"healthcheck", "run", pod.container});
    return probe.exitCode != 0 ? "its probe says " + Said(probe) : NotHealthy("http://" + pod.address + ":" + port);
  };
  for (const Pod& pod : pods) {
    ASSERT_EQ(ready(pod), "") << pod.name << " is not ready: " << Podman({"logs", pod.container}).err;
    EXPECT_EQ(Inspect(pod.container, "{{.HostConfig.ReadonlyRootfs}} {{.Config.User}} {{.EffectiveCaps}}"),
              "true 65532:65532 []");
  }

  // The shipped site, with the pods for its instances, on 127.0.0.1 at a free port.
  const std::string siteFile = project_ + "/packaging/nginx/vantile-chartd.conf";
  const std::string shipped = ReadFile(siteFile);
  ASSERT_FALSE(shipped.empty()) << "cannot read " << siteFile;
  const std::string nginxProgram = FindNginx();
  ASSERT_FALSE(nginxProgram.empty()) << "nginx is missing: install Debian's nginx (scripts/ensure-packages build test)";
  std::unique_ptr<NginxProcess> nginx;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const std::string folder = work_ + "/nginx-" + std::to_string(attempt);
    const int listen = FreeLoopbackPort();
    const std::string site = FillInSite(shipped, {
        {"server 127.0.0.1:8707 ", "server " + pods[0].address + ":" + port + " "},
        {"server 127.0.0.1:8708 ", "server " + pods[1].address + ":" + port + " "},
        {"listen 80;", "listen 127.0.0.1:" + std::to_string(listen) + ";"},
        {"proxy_cache_path /var/cache/nginx/vantile-chartd ", "proxy_cache_path " + folder + "/cache "},
    }, siteFile);
    nginx = std::make_unique<NginxProcess>(nginxProgram, folder, site, listen);
    if (nginx->Started() || !nginx->PortWasTaken()) break;
  }
  ASSERT_TRUE(nginx->Started()) << nginx->Log();

  Load load(nginx->Url(""));
  std::this_thread::sleep_for(1s);
  std::ostringstream figures;
  for (int run = 1; run <= kRuns; ++run) {
    load.StartRun(run);
    const auto started = Clock::now();
    for (const Pod& pod : pods) {
      const ProgramRun stopped = Podman({"pod", "stop", "-t", grace, pod.name});
      ASSERT_EQ(stopped.exitCode, 0) << Said(stopped);
      EXPECT_EQ(Inspect(pod.container, "{{.State.ExitCode}}"), "0")
          << pod.name << " did not stop cleanly on SIGTERM: " << Podman({"logs", pod.container}).err;
      const ProgramRun restarted = Podman({"pod", "start", pod.name});
      ASSERT_EQ(restarted.exitCode, 0) << Said(restarted);
      ASSERT_EQ(ready(pod), "") << pod.name << " is not ready again: " << Podman({"logs", pod.container}).err;
      // The pod's address is its infra container's.
      const std::string infra = Trimmed(Podman({"pod", "inspect", "--format", "{{.InfraContainerID}}", pod.name}).out);
      EXPECT_EQ(Inspect(infra, "{{range .NetworkSettings.Networks}}{{.IPAddress}}{{end}}"), pod.address);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    // The last pod back takes its share again before the next run stops the first.
    std::this_thread::sleep_for(1s);
    figures << "run " << run << ": both pods restarted in " << seconds << " s, " << load.Requests(run)
            << " requests through nginx, " << load.Failures(run) << " failed; the slowest took "
            << load.SlowestSeconds(run) << " s, " << load.OverASecond(run) << " over 1 s\n";
  }
  load.StartRun(0);
  load.Stop();
  std::cout << figures.str();
  for (int run = 1; run <= kRuns; ++run) {
    EXPECT_GT(load.Requests(run), 0) << "run " << run;
    EXPECT_EQ(load.Failures(run), 0) << "run " << run;
  }
  EXPECT_TRUE(load.FirstFailures().empty()) << load.FirstFailures() << Tail(nginx->Log());
  // nginx took each pod back after its last restart: both have drawn charts since.
  for (const Pod& pod : pods) {
    HttpClient client;
    const HttpReply metrics = client.Get("http://" + pod.address + ":" + port + "/metrics");
    EXPECT_GT(MetricSum(metrics.body, "vantile_chartd_requests_total", "code=\"200\",format=\"png\""), 0)
        << pod.name << " drew no chart after its last restart";
  }
}

}  // namespace
}  // namespace packagingtest
