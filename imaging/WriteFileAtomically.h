#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace imaging {

// What a symbolic link at the path written to stands for.
enum class LinkAtPath {
  Follow,   // the file it points to is written, wherever that is: what the user chose to save over
  Replace,  // the link itself is replaced by the file, which stays in the path's folder
};

// Replaces (or creates) the file at path with bytes: they go to a new file in the same folder, which is
// flushed to the disk and then renamed over path, so that a failure at any step leaves what was at path as
// it was. A symbolic link at path is followed, or replaced (`link`); an existing file keeps its permissions,
// and one the user may not write is not replaced. Throws base::Error "cannot write <path>: <the system's
// reason>".
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         LinkAtPath link = LinkAtPath::Follow);

}  // namespace imaging
