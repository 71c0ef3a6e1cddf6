// Writing through a file descriptor, for the few places that must write a
// file's bytes themselves (copies, executables built from pieces, modules
// written out to be loaded).
#pragma once

#include <cstddef>
#include <string_view>

namespace sitebox {

// Writes all of `size` bytes, again after an interruption or a short write.
// False with errno set when the file takes fewer: a write that takes nothing
// (a full disc, a file-size limit) gives ENOSPC, so every failure has a
// reason to report.
bool WriteAll(int fd, const char* data, std::size_t size);
inline bool WriteAll(int fd, std::string_view bytes) {
  return WriteAll(fd, bytes.data(), bytes.size());
}

}  // namespace sitebox
