#include "tests/app/AppTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/support/SpawnProgram.h"

extern char** environ;

namespace apptest {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& set, const std::string& log,
            int keep) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    bool replaced = false;
    for (const std::string& change : set) {
      replaced = replaced || variable.starts_with(change.substr(0, change.find('=') + 1));
    }
    if (!replaced) environment.push_back(variable);
  }
  for (const std::string& change : set) {
    if (!change.ends_with('=')) environment.push_back(change);
  }
  std::vector<char*> args;
  std::vector<std::string> argvCopy = argv;
  for (std::string& argument : argvCopy) args.push_back(argument.data());
  args.push_back(nullptr);
  std::vector<char*> env;
  for (std::string& variable : environment) env.push_back(variable.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // A descriptor duplicated onto itself loses its close-on-exec flag (glibc 2.29 and later).
  if (keep >= 0) posix_spawn_file_actions_adddup2(&actions, keep, keep);
  const pid_t pid = testsupport::SpawnWithDefaultSignals(args[0], &actions, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 || Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

VirtualScreen::VirtualScreen(const std::string& log) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  // -displayfd: Xvfb writes its display number there once it takes clients.
  pid_ = Spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1024x768x24", "-nolisten",
                "tcp"},
               {}, log, ready[1]);
  close(ready[1]);
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  char c = 0;
  while (pid_ > 0 && poll(&wait, 1, 30'000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  if (number.empty()) return;
  name_ = ":" + number;
  display_ = XOpenDisplay(name_.c_str());
}

VirtualScreen::~VirtualScreen() {
  if (display_ != nullptr) XCloseDisplay(display_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!WaitForExit(pid_, std::chrono::seconds(10))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
}

std::vector<std::uint8_t> VirtualScreen::Grey(int& width, int& height) const {
  const Window root = DefaultRootWindow(display_);
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, root, &attributes);
  width = attributes.width;
  height = attributes.height;
  XImage* image = XGetImage(display_, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The screen is 24-bit true colour: 0xRRGGBB.
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned long r = (pixel & image->red_mask) >> 16;
      const unsigned long g = (pixel & image->green_mask) >> 8;
      const unsigned long b = pixel & image->blue_mask;
      grey[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
    }
  }
  XDestroyImage(image);
  return grey;
}

bool VirtualScreen::Close(const std::string& title) const {
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return false;
  bool sent = false;
  for (unsigned i = 0; i < count && !sent; ++i) {
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) == 0 || name == nullptr) continue;
    if (title == name) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = children[i];
      event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
      event.xclient.data.l[1] = CurrentTime;
      sent = XSendEvent(display_, children[i], False, NoEventMask, &event) != 0;
    }
    XFree(name);
  }
  if (children != nullptr) XFree(children);
  XFlush(display_);
  return sent;
}

}  // namespace apptest
