#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A new empty folder in the system's temporary folder, removed with everything in it when this goes.
class TemporaryFolder {
 public:
  // Throws std::runtime_error when the folder cannot be made.
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& Path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// The names in folder, sorted.
std::vector<std::string> FilesIn(const std::filesystem::path& folder);

}  // namespace testsupport
