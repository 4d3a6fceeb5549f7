// Child processes and a virtual screen for the installed window's test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace apptest {

// Starts argv[0] (a path, not looked up) with this process's environment changed as `set` says
// ("NAME=value", or "NAME=" to leave NAME out), no standard input, and its standard output and error
// appended to the file `log`; the descriptor `keep` stays open in the child. -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& set, const std::string& log,
            int keep = -1);

// The exit status of a child of this process, waited for at most `limit` and reaped: -1 when a signal
// killed it; nothing when it still runs or is no child of this process.
std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit);

// Xvfb (1024 x 768, 24 bits) on a display number it picks itself, and one connection to it. Stopped with
// the object.
class VirtualScreen {
 public:
  // Starts it, its output appended to `log`, and waits up to 30 s for it to take clients; see Up().
  explicit VirtualScreen(const std::string& log);
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  bool Up() const { return display_ != nullptr; }
  const std::string& Name() const { return name_; }  // for DISPLAY: ":N"

  // What the screen shows, as luminance (rows from the top, no padding) with its size; empty when the screen
  // cannot be read.
  std::vector<std::uint8_t> Grey(int& width, int& height) const;

  // Asks the top-level window whose title is `title` to close, as a window manager's close button does
  // (WM_DELETE_WINDOW); false when there is no such window.
  bool Close(const std::string& title) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
  _XDisplay* display_ = nullptr;
};

}  // namespace apptest
