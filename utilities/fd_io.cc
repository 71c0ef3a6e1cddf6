/*
 * Loops over write(2), advancing through the buffer until every byte is taken or a call fails.
 */
#include "fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace sitebox {

bool WriteAll(int fd, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // A zero return sets no errno, so a stale value would remain.
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace sitebox
