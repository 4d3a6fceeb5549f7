#include "tests/packaging/NginxProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace packagingtest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

bool IsPlainPath(const std::string& path) {
  return !path.empty() && path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                 "0123456789/._-") == std::string::npos;
}

// nginx run by root hands its workers to "nobody", who could not write in the test's folder; anyone else
// keeps their own user, and the directive would only earn a warning.
std::string UserDirective() {
  if (geteuid() != 0) return {};
  const passwd* user = getpwuid(geteuid());
  const group* group = getgrgid(getegid());
  if (user == nullptr || group == nullptr) return {};
  return std::string("user ") + user->pw_name + " " + group->gr_name + ";\n";
}

// The error log from level info up: nginx says there when a request waited for a cache lock in vain.
std::string MainConfiguration(const std::string& folder) {
  return "# Written by the fleet test: everything nginx writes stays in this folder.\n"
         "daemon off;\n"
         "worker_processes 1;\n"
         "pid " + folder + "/nginx.pid;\n"
         "error_log " + folder + "/error.log info;\n" +
         UserDirective() +
         "events { worker_connections 512; }\n"
         "http {\n"
         "    access_log " + folder + "/access.log;\n"
         "    client_body_temp_path " + folder + "/temp/body;\n"
         "    proxy_temp_path " + folder + "/temp/proxy;\n"
         "    fastcgi_temp_path " + folder + "/temp/fastcgi;\n"
         "    uwsgi_temp_path " + folder + "/temp/uwsgi;\n"
         "    scgi_temp_path " + folder + "/temp/scgi;\n"
         "    include " + folder + "/site.conf;\n"
         "}\n";
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// Forks and runs `argv` in a process group of its own (so a stuck nginx goes with all its workers), with
// standard output and error into `outPath`, and SIGTERM for it should the test die first. Only
// async-signal-safe calls between fork and exec: the test has threads.
pid_t Spawn(const std::vector<std::string>& arguments, const std::string& outPath) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return -1;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out);
  return pid;
}

}  // namespace

std::string FillInSite(std::string text, const std::vector<SiteValue>& values, const std::string& file) {
  for (const SiteValue& value : values) {
    const std::size_t at = text.find(value.shipped);
    if (at == std::string::npos || text.find(value.shipped, at + 1) != std::string::npos)
      throw std::runtime_error(file + " no longer holds \"" + value.shipped +
                               "\" exactly once; the test fills in its own value there");
    text.replace(at, value.shipped.size(), value.filledIn);
  }
  return text;
}

std::string FindNginx() {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::istringstream list(path);
    for (std::string folder; std::getline(list, folder, ':');) folders.push_back(folder);
  }
  folders.push_back("/usr/sbin");
  for (const std::string& folder : folders) {
    const std::string candidate = folder + "/nginx";
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

NginxProcess::NginxProcess(const std::string& nginx, const std::string& folder, const std::string& siteConfiguration,
                           int port)
    : folder_(folder), port_(port) {
  if (!IsPlainPath(folder)) throw std::invalid_argument("nginx folder needs a plain path: " + folder);
  std::filesystem::create_directories(folder + "/temp");
  WriteFile(folder + "/site.conf", siteConfiguration);
  WriteFile(folder + "/nginx.conf", MainConfiguration(folder));
  pid_ = Spawn({nginx, "-p", folder + "/", "-c", folder + "/nginx.conf", "-e", folder + "/error.log"},
               folder + "/nginx.out");
  if (pid_ < 0) return;
  // nginx writes its pid file once it holds its listening socket; only then is a connection on the port
  // surely one to this nginx and not to another program that took the port first.
  const std::string pidFile = folder + "/nginx.pid";
  const auto end = Clock::now() + 20s;
  while (Clock::now() < end) {
    if (std::atoi(ReadFile(pidFile).c_str()) == pid_ && Accepts(port_)) {
      started_ = true;
      return;
    }
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

NginxProcess::~NginxProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto end = Clock::now() + 10s;
  while (waitpid(pid_, nullptr, WNOHANG) != pid_) {
    if (Clock::now() >= end) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
}

std::string NginxProcess::Url(const std::string& pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
}

std::string NginxProcess::Log() const {
  return "nginx error log:\n" + ErrorLog() + "nginx output:\n" + ReadFile(folder_ + "/nginx.out");
}

std::string NginxProcess::ErrorLog() const { return ReadFile(folder_ + "/error.log"); }

bool NginxProcess::PortWasTaken() const {
  return !started_ && ErrorLog().find("Address already in use") != std::string::npos;
}

}  // namespace packagingtest
