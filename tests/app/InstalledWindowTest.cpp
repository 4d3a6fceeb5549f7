// The window as a user gets it: built and installed by `cmake --install` into a folder of its own
// (tests/app/install-window, which ctest runs first), then PREFIX/bin/vantile started on a virtual screen
// (Xvfb) with nothing listening on the port it was built to ask. What the user sees is read back from the
// screen by ZXing; the vantile-chartd the window started beside it, on the socket it handed over, is found
// by its parent, and must be gone once the window has closed, or has been killed.
//
// The folder holds `prefix` (where the window is installed) and `port` (the port its compiled-in address
// asks on 127.0.0.1). It is install-window's unless VANTILE_INSTALL_TEST_DIR names another: the package test
// (tests/packaging/debian) gives one whose prefix is /usr and whose port is 8707, and runs this test in a
// network namespace of its own, where that port is private.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/AppTestSupport.h"
#include "tests/service/support/DecodeQr.h"

namespace {

using namespace std::chrono_literals;
using apptest::Spawn;
using apptest::VirtualScreen;
using apptest::WaitForExit;
using Clock = std::chrono::steady_clock;

const std::filesystem::path kFolder = [] {
  const char* folder = std::getenv("VANTILE_INSTALL_TEST_DIR");
  return std::filesystem::path(folder != nullptr && *folder != '\0' ? folder : VANTILE_INSTALL_TEST_DIR);
}();
constexpr char kCaption[] = "Vantile - Halvane Software";
constexpr char kFirstChart[] = "https://halvane.example/vantile\r\n";  // the editor's first text, as sent

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ProcessGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// The processes whose parent is `parent` and whose program is `program`, as /proc has them.
std::vector<pid_t> ChildrenRunning(pid_t parent, const std::filesystem::path& program) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "PID (COMM) STATE PPID ...": the name may hold blanks and parentheses, so read after its last ')'.
    const std::string stat = ReadFile(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    std::error_code linkError;
    if (ppid == parent && state != "Z" &&
        std::filesystem::read_symlink(entry.path() / "exe", linkError) == program) {
      found.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return found;
}

// True when nothing listens on 127.0.0.1:port (a connection is refused).
bool NothingListensOn(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool refused = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
  close(fd);
  return refused;
}

// A portable graymap of the screen, for a look at what the test saw when it failed.
void KeepScreen(const std::vector<std::uint8_t>& grey, int width, int height, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << width << ' ' << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(grey.data()), static_cast<std::streamsize>(grey.size()));
}

class InstalledWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphans come to this process, so a service that outlives its window can still be waited for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string portText = ReadFile(kFolder / "port");
    ASSERT_FALSE(portText.empty()) << "tests/app/install-window has not run: no " << kFolder / "port";
    port_ = std::stoi(portText);
    prefix_ = std::filesystem::canonical(kFolder / "prefix");
    ASSERT_TRUE(NothingListensOn(port_)) << "something listens on 127.0.0.1:" << port_ << " already";

    log_ = (kFolder / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".log"))
               .string();
    std::filesystem::remove(log_);
    screen_ = std::make_unique<VirtualScreen>(log_);
    ASSERT_TRUE(screen_->Up()) << "Xvfb did not start: " << ReadFile(log_);
    // The proxy of the machine running the tests must not take the window's requests to 127.0.0.1.
    window_ = Spawn({(prefix_ / "bin/vantile").string()},
                    {"DISPLAY=" + screen_->Name(), "QT_QPA_PLATFORM=", "no_proxy=127.0.0.1", "NO_PROXY=127.0.0.1"},
                    log_);
    ASSERT_GT(window_, 0);
  }

  void TearDown() override {
    for (const pid_t pid : {window_, service_}) {
      if (pid > 0 && !ProcessGone(pid)) {
        kill(pid, SIGKILL);
        WaitForExit(pid, 10s);
      }
    }
    screen_.reset();
  }

  // Waits (for at most a minute) until the screen shows a QR Code, and returns its text.
  std::string ChartOnScreen() {
    const auto end = Clock::now() + 60s;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> grey;
    while (Clock::now() < end && !ProcessGone(window_)) {
      grey = screen_->Grey(width, height);
      const servicetest::DecodedImage seen = servicetest::DecodeQrPixels(width, height, grey);
      if (seen.qrFound) return seen.text;
      std::this_thread::sleep_for(200ms);
    }
    KeepScreen(grey, width, height, kFolder / "last-screen.pgm");
    return {};
  }

  // The one vantile-chartd the window started, found within 10 s; -1 when there is not exactly one.
  pid_t ServiceOfTheWindow() const {
    const std::filesystem::path program = prefix_ / "bin/vantile-chartd";
    std::vector<pid_t> children;
    for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
      children = ChildrenRunning(window_, program);
      if (!children.empty()) break;
    }
    return children.size() == 1 ? children.front() : -1;
  }

  int port_ = 0;
  std::filesystem::path prefix_;
  std::string log_;
  std::unique_ptr<VirtualScreen> screen_;
  pid_t window_ = -1;
  pid_t service_ = -1;
};

TEST_F(InstalledWindowTest, ShowsTheChartAndItsServiceEndsWhenTheWindowCloses) {
  EXPECT_EQ(ChartOnScreen(), kFirstChart) << "the screen is in " << kFolder / "last-screen.pgm" << "\n"
                                          << ReadFile(log_);
  service_ = ServiceOfTheWindow();
  ASSERT_GT(service_, 0) << ReadFile(log_);
  // It serves the socket the window bound on that port and passed it, as systemd's socket activation would.
  EXPECT_EQ(ReadFile("/proc/" + std::to_string(service_) + "/cmdline"), (prefix_ / "bin/vantile-chartd").string() + '\0');
  std::error_code error;
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(service_) + "/fd/3", error).string().rfind("socket:", 0),
            0u);

  ASSERT_TRUE(screen_->Close(kCaption));
  EXPECT_EQ(WaitForExit(window_, 30s), std::optional<int>(0)) << ReadFile(log_);
  // The window waited for its service; had it not, the service would have come to this process.
  const auto end = Clock::now() + 30s;
  while (!ProcessGone(service_) && !WaitForExit(service_, 0ms) && Clock::now() < end) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ProcessGone(service_)) << "vantile-chartd " << service_ << " is left running\n" << ReadFile(log_);
  EXPECT_TRUE(NothingListensOn(port_));
}

TEST_F(InstalledWindowTest, ItsServiceEndsWhenTheWindowIsKilled) {
  EXPECT_EQ(ChartOnScreen(), kFirstChart) << "the screen is in " << kFolder / "last-screen.pgm" << "\n"
                                          << ReadFile(log_);
  service_ = ServiceOfTheWindow();
  ASSERT_GT(service_, 0) << ReadFile(log_);

  ASSERT_EQ(kill(window_, SIGKILL), 0);
  EXPECT_EQ(WaitForExit(window_, 30s), std::optional<int>(-1));
  // Orphaned, it is this process's child now; the system has sent it SIGTERM, on which it stops cleanly.
  EXPECT_EQ(WaitForExit(service_, 30s), std::optional<int>(0)) << "vantile-chartd " << service_
                                                               << " did not end with 0\n" << ReadFile(log_);
  EXPECT_TRUE(NothingListensOn(port_));
}

}  // namespace
