// The instance lock on Linux: one launcher per executable, held by an
// advisory lock on a file in the session's runtime folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KelClass.h"

namespace sitebox {

namespace {

// Lock files this process holds, removed when it ends through KillSelf.
std::vector<std::string>& HeldLocks() {
  static std::vector<std::string> locks;
  return locks;
}

}  // namespace

bool TKel::IsFirstInstance(const std::string& name) {
  // The session's runtime folder when it is this user's alone, else the
  // user's temporary folder: in a folder others can write, anyone could take
  // the lock's name first and keep the product from starting.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat rt {};
  const bool privateRuntime = runtime != nullptr && *runtime == '/' && lstat(runtime, &rt) == 0 &&
                              S_ISDIR(rt.st_mode) && rt.st_uid == geteuid() &&
                              (rt.st_mode & 077) == 0;
  std::string dir = privateRuntime ? runtime : GetTempDir();
  std::string path = dir + "/sitebox-" + name + ".lock";
  // Only a lock that another process holds means another instance runs. A
  // lock file that cannot be made or locked says nothing about one, and taken
  // for one, the start would end without a word.
  const auto cannotLock = [&dir](int err) {
    return Exception("Cannot create the instance lock in \"" + dir + "\". " + std::strerror(err));
  };
  // The holder removes the file when it ends. A lock taken on a file that was
  // removed (or replaced) in the meantime guards nothing, so it is taken again
  // on the file that the name stands for now.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Close-on-exec: no child may hold the lock after its parent has ended.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw cannotLock(errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close(fd);
      if (err == EWOULDBLOCK) return false;
      throw cannotLock(err);
    }
    struct stat held {
    }, named{};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      HeldLocks().push_back(path);
      return true;  // the descriptor stays open, and the lock held, until we end
    }
    close(fd);
  }
  return false;
}

void TKel::ReleaseInstanceLocks() {
  // Removed while still locked: a process that opened the file just before
  // finds, once it has the lock, that the name no longer stands for it.
  for (const auto& path : HeldLocks()) unlink(path.c_str());
  HeldLocks().clear();
}

}  // namespace sitebox
