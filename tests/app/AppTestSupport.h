// Child processes and a virtual screen for the installed window's test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/SpawnProgram.h"
#include "tests/support/VirtualDisplay.h"

struct _XDisplay;

namespace apptest {

using testsupport::Spawn;
using testsupport::WaitForExit;

// Xvfb (1024 x 768, 24 bits, testsupport::VirtualDisplay) and one connection to it. Stopped with the object.
class VirtualScreen {
 public:
  // Starts it, its output appended to `log`, and waits up to 30 s for it to take clients; see Up().
  explicit VirtualScreen(const std::string& log);
  ~VirtualScreen();
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;

  bool Up() const { return display_ != nullptr; }
  const std::string& Name() const { return screen_.Name(); }  // for DISPLAY: ":N"

  // What the screen shows, as luminance (rows from the top, no padding) with its size; empty when the screen
  // cannot be read.
  std::vector<std::uint8_t> Grey(int& width, int& height) const;

  // Asks the top-level window whose title is `title` to close, as a window manager's close button does
  // (WM_DELETE_WINDOW); false when there is no such window.
  bool Close(const std::string& title) const;

 private:
  testsupport::VirtualDisplay screen_;
  _XDisplay* display_ = nullptr;
};

}  // namespace apptest
