#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// Xvfb on a display number it picks itself (-displayfd), with one screen of `screen` ("1280x800x24"),
// taking no TCP clients. Stopped with the object, or when its last client has gone.
class VirtualDisplay {
 public:
  // Starts it, its output appended to `log` ("/dev/null" to drop it), and waits up to 30 s for it to take
  // clients; see Up().
  VirtualDisplay(const std::string& screen, const std::string& log);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool Up() const { return !name_.empty(); }
  const std::string& Name() const { return name_; }  // for DISPLAY: ":N"

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace testsupport
