#include "imaging/WriteFileAtomically.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "base/Error.h"

namespace imaging {

namespace {

[[noreturn]] void ThrowCannotWrite(const std::filesystem::path& path, int error) {
  throw base::Error("cannot write " + path.string() + ": " + std::strerror(error));
}

// The file the bytes end up in: the target of a symbolic link, so that saving over a link updates what it
// points to instead of replacing the link by a file.
std::filesystem::path ResolveTarget(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) {
    return path;
  }
  const std::filesystem::path target = std::filesystem::read_symlink(path, error);
  if (error) {
    return path;
  }
  return target.is_absolute() ? target : path.parent_path() / target;
}

// Writes every byte or returns the errno of the failure.
int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return 0;
}

// Creates a new file next to target, named after it, with the permissions open() gives a new file (0666
// less the umask). Returns the descriptor, or -1 with errno set.
int CreateTemporary(const std::filesystem::path& target, std::string& name) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    name = (folder / ("." + target.filename().string() + suffix)).string();
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, LinkAtPath link) {
  const std::filesystem::path target = link == LinkAtPath::Follow ? ResolveTarget(path) : path;
  // What is at the target now; a link that stays one is looked at itself, never what it points to.
  const auto look = [link](const std::filesystem::path& at, struct stat& info) {
    return (link == LinkAtPath::Follow ? ::stat(at.c_str(), &info) : ::lstat(at.c_str(), &info)) == 0;
  };
  struct stat existing {};
  const bool exists = look(target, existing);
  if (exists && S_ISDIR(existing.st_mode)) {
    ThrowCannotWrite(path, EISDIR);
  }
  // The rename needs only the folder's permission; a file the user may not write is refused all the same,
  // as writing into it would be. (A link to be replaced has no permissions of its own.)
  if ((!exists || !S_ISLNK(existing.st_mode)) && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 &&
      errno != ENOENT) {
    ThrowCannotWrite(path, errno);
  }
  std::string temp;
  const int fd = CreateTemporary(target, temp);
  if (fd < 0) {
    ThrowCannotWrite(path, errno);
  }
  int error = WriteAll(fd, bytes);
  // A file that is replaced keeps its permissions.
  if (error == 0 && look(target, existing) && S_ISREG(existing.st_mode) &&
      ::fchmod(fd, existing.st_mode & 07777) != 0) {
    error = errno;
  }
  if (error == 0 && ::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temp.c_str());
    ThrowCannotWrite(path, error);
  }
  // Make the rename itself durable; a failure here cannot undo the save, so it is not reported.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace imaging
