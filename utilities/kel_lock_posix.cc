// The instance lock on Linux: one launcher per executable, held by an
// advisory lock on a file in the session's runtime folder, and the channel on
// which later starts reach the lock's holder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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

// The channel's socket for the lock `name`, in a folder of this user's alone
// whose path is short enough for a socket's; empty when there is none.
std::string ChannelPath(const std::string& name) {
  const std::string dir = TKel::GetShortPrivateDir();
  if (dir.empty()) return {};
  const std::string path = dir + "/sitebox-" + name + ".sock";
  return path.size() < sizeof(sockaddr_un{}.sun_path) ? path : std::string();
}

sockaddr_un ChannelAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// The folder of the instance locks: the session's runtime folder when it is
// this user's alone, else the user's temporary folder: in a folder others can
// write, anyone could take the lock's name first and keep the product from
// starting.
std::string LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat rt {};
  const bool privateRuntime = runtime != nullptr && *runtime == '/' && lstat(runtime, &rt) == 0 &&
                              S_ISDIR(rt.st_mode) && rt.st_uid == geteuid() &&
                              (rt.st_mode & 077) == 0;
  return privateRuntime ? runtime : TKel::GetTempDir();
}

}  // namespace

bool TKel::InstanceRuns(const std::string& name) {
  const std::string path = LockFolder() + "/sitebox-" + name + ".lock";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // A shared lock is refused only while the holder's exclusive one stands;
  // taken, it is given back at once, so no start is kept from the lock.
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

bool TKel::IsFirstInstance(const std::string& name) {
  std::string dir = LockFolder();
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
  // finds, once it has the lock, that the name no longer stands for it. The
  // newest first: a lock's channel goes before the lock itself, so that a
  // launcher that takes the lock next never has its new channel removed.
  for (auto path = HeldLocks().rbegin(); path != HeldLocks().rend(); ++path) unlink(path->c_str());
  HeldLocks().clear();
}

int TKel::OpenInstanceChannel(const std::string& name) {
  // Only the lock's holder listens: the socket's name is then its own to
  // replace, and nobody else can take it over between two runs.
  const bool held = std::any_of(HeldLocks().begin(), HeldLocks().end(), [&name](const auto& p) {
    return p.size() > name.size() + 6 && p.ends_with("/sitebox-" + name + ".lock");
  });
  const std::string path = ChannelPath(name);
  if (!held || path.empty()) return -1;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The kernel adds each sender's credentials to what it delivers here.
  const int on = 1;
  const sockaddr_un address = ChannelAddress(path);
  unlink(path.c_str());  // left by a holder that was killed
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  // The folder is closed to others already; the socket is so as well.
  chmod(path.c_str(), 0600);
  HeldLocks().push_back(path);
  return fd;
}

bool TKel::SendToInstance(const std::string& name, const std::string& message) {
  if (message.size() > kMaxInstanceMessage) return false;
  const std::string path = ChannelPath(name);
  // Only a socket of this user is told anything.
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) ||
      st.st_uid != geteuid()) {
    return false;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_un address = ChannelAddress(path);
  const ssize_t sent = sendto(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), sizeof address);
  close(fd);
  return sent == static_cast<ssize_t>(message.size());
}

std::optional<std::string> TKel::ReceiveInstanceMessage(int channel) {
  for (;;) {
    char data[kMaxInstanceMessage + 1];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec part{data, sizeof data};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(channel, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // The sender's user as the kernel saw it: a process cannot claim
    // another user's here, whatever it writes in the message itself.
    const ucred* sender = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
        sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // Descriptors are never part of a request; none is kept.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
          int passed = -1;
          std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
          close(passed);
        }
      }
    }
    const bool ours = sender != nullptr && sender->uid == getuid();
    // A cut message (longer than any we send) is no request either.
    if (!ours || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 ||
        static_cast<std::size_t>(got) > kMaxInstanceMessage) {
      continue;
    }
    return std::string(data, static_cast<std::size_t>(got));
  }
}

}  // namespace sitebox
