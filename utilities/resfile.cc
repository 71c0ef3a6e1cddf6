#include "resfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "fd_io.h"

namespace sitebox::res {
namespace {

void (*g_commitHook)() = nullptr;
// Holds a resolved path, or is empty for none, so Commit can compare it with realPath_ as plain
// text.
std::string g_unflushedTarget;

// Fills the whole buffer or fails. pread leaves the descriptor's own offset alone, so reads of
// footer, body and image can come in any order.
bool ReadAt(int fd, char* buf, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, buf + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;  // the file shrank under us
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Copies the first `size` bytes of `in` to `out` at its current offset. The
// kernel copies without the bytes passing through here (and may share the
// blocks, on a file system that can); the plain way is the fallback.
bool CopyImage(int in, int out, std::uint64_t size) {
  // The kernel call advances `at` for the input and the file offset for the output. When it gives
  // up midway, the loop below therefore goes on at the same byte in both files.
  loff_t at = 0;
  while (static_cast<std::uint64_t>(at) < size) {
    const ssize_t n = copy_file_range(
        in, &at, out, nullptr, static_cast<std::size_t>(size - static_cast<std::uint64_t>(at)), 0);
    if (n < 0 && errno == EINTR) continue;
    // These errors mean that this kernel or pair of files cannot be served, not that data was
    // lost, so the plain copy takes over.
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      break;
    }
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;  // the file shrank under us
      return false;
    }
  }
  std::vector<char> buf;
  while (static_cast<std::uint64_t>(at) < size) {
    if (buf.empty()) buf.resize(1 << 16);
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>(buf.size(), size - static_cast<std::uint64_t>(at)));
    if (!ReadAt(in, buf.data(), n, static_cast<std::uint64_t>(at)) ||
        !WriteAll(out, buf.data(), n)) {
      return false;
    }
    at += static_cast<loff_t>(n);
  }
  return true;
}

// Opens a regular file for reading without ever blocking on a FIFO.
int OpenRegular(const std::string& path, struct stat& st) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// The body of a file whose last kFooterSize bytes are `footer`, read whole
// and checked against the footer's checksum; with kOk `body` and `loc` hold
// it, otherwise errno says why (ENOEXEC for kNoBundle, EBADMSG for kDamaged).
ReadStatus ReadCheckedBody(int fd, std::uint64_t fileSize, std::string_view footer,
                           BundleLocation& loc, std::string& body) {
  switch (ReadFooter(footer, fileSize, loc)) {
    case FooterState::kNone:
      errno = ENOEXEC;
      return ReadStatus::kNoBundle;
    case FooterState::kDamaged:
      errno = EBADMSG;
      return ReadStatus::kDamaged;
    case FooterState::kValid:
      break;
  }
  try {
    body.resize(static_cast<std::size_t>(loc.bodySize));
  } catch (const std::exception&) {
    errno = ENOMEM;
    return ReadStatus::kIoError;
  }
  if (!ReadAt(fd, body.data(), body.size(), loc.bodyOffset)) return ReadStatus::kIoError;
  if (Crc32(body) != loc.crc) {
    errno = EBADMSG;
    return ReadStatus::kDamaged;
  }
  return ReadStatus::kOk;
}

ReadStatus ReadFrom(int fd, std::uint64_t fileSize, ResourceSet& out, std::uint64_t& imageSize) {
  out = ResourceSet();
  imageSize = fileSize;
  char footer[kFooterSize];
  if (fileSize < kFooterSize) {
    errno = ENOEXEC;
    return ReadStatus::kNoBundle;
  }
  if (!ReadAt(fd, footer, sizeof footer, fileSize - kFooterSize)) return ReadStatus::kIoError;
  BundleLocation loc;
  std::string body;
  const ReadStatus status =
      ReadCheckedBody(fd, fileSize, std::string_view(footer, sizeof footer), loc, body);
  if (status != ReadStatus::kOk) return status;
  std::optional<ResourceSet> set = ParseBody(body);
  if (!set) {
    errno = EBADMSG;
    return ReadStatus::kDamaged;
  }
  out = std::move(*set);
  imageSize = loc.bodyOffset;
  return ReadStatus::kOk;
}

std::string DirName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ReadStatus ReadResources(const std::string& path, ResourceSet& out) {
  out = ResourceSet();
  struct stat st {};
  int fd = OpenRegular(path, st);
  if (fd < 0) return ReadStatus::kIoError;
  std::uint64_t imageSize = 0;
  ReadStatus status = ReadFrom(fd, static_cast<std::uint64_t>(st.st_size), out, imageSize);
  // close may overwrite errno, which callers read to learn why the read failed.
  int err = errno;
  close(fd);
  errno = err;
  return status;
}

namespace {

// What the last whole read of a file found: its bundle checked (footer,
// checksum, entries) and where each resource lies. The product reads its own
// executable's resources a dozen times as it starts (its settings, the
// window modules, the splash picture, the icons), and reading and checking
// the whole bundle (some megabytes) each time cost milliseconds apiece, on
// the way to the servers and the window. The file is known again by its
// identity, size and times, and its footer is read again each time: a file
// replaced, rewritten or changed since is read whole again.
struct KnownBundle {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};
  std::string footer;
  BundleLocation location;
  std::vector<ResourceSpan> spans;
};

std::mutex g_knownLock;
std::vector<KnownBundle> g_known;  // the few files a process reads, newest last
constexpr std::size_t kKnownFiles = 4;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool IsKnownAs(const KnownBundle& k, const std::string& path, const struct stat& st,
               const std::string& footer) {
  return k.path == path && k.dev == st.st_dev && k.ino == st.st_ino && k.size == st.st_size &&
         SameTime(k.mtime, st.st_mtim) && SameTime(k.ctime, st.st_ctim) && k.footer == footer;
}

void Remember(KnownBundle known) {
  const std::lock_guard<std::mutex> hold(g_knownLock);
  std::erase_if(g_known, [&](const KnownBundle& k) { return k.path == known.path; });
  if (g_known.size() >= kKnownFiles) g_known.erase(g_known.begin());
  g_known.push_back(std::move(known));
}

std::optional<std::string> ReadSpan(int fd, std::uint64_t bodyOffset, const ResourceSpan& span) {
  std::string data;
  try {
    data.resize(static_cast<std::size_t>(span.size));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ReadAt(fd, data.data(), data.size(), bodyOffset + span.offset)) return std::nullopt;
  return data;
}

std::optional<std::string> LoadResourceFromFd(int fd, const struct stat& st,
                                              const std::string& path, std::uint16_t type,
                                              const ResName& name) {
  const auto fileSize = static_cast<std::uint64_t>(st.st_size);
  if (fileSize < kFooterSize) return std::nullopt;
  std::string footer(kFooterSize, '\0');
  if (!ReadAt(fd, footer.data(), footer.size(), fileSize - kFooterSize)) return std::nullopt;
  {
    const std::lock_guard<std::mutex> hold(g_knownLock);
    for (const KnownBundle& k : g_known) {
      if (!IsKnownAs(k, path, st, footer)) continue;
      const ResourceSpan* span = FindSpan(k.spans, type, name);
      if (span == nullptr) return std::nullopt;
      return ReadSpan(fd, k.location.bodyOffset, *span);
    }
  }
  KnownBundle known;
  std::string body;
  if (ReadCheckedBody(fd, fileSize, footer, known.location, body) != ReadStatus::kOk) {
    return std::nullopt;
  }
  std::optional<std::vector<ResourceSpan>> spans = ParseBodyIndex(body);
  if (!spans) return std::nullopt;
  std::optional<std::string> out;
  if (const ResourceSpan* span = FindSpan(*spans, type, name)) {
    out = body.substr(static_cast<std::size_t>(span->offset), static_cast<std::size_t>(span->size));
  }
  known.path = path;
  known.dev = st.st_dev;
  known.ino = st.st_ino;
  known.size = st.st_size;
  known.mtime = st.st_mtim;
  known.ctime = st.st_ctim;
  known.footer = std::move(footer);
  known.spans = std::move(*spans);
  Remember(std::move(known));
  return out;
}

}  // namespace

std::optional<std::string> LoadResourceFrom(const std::string& path, std::uint16_t type,
                                            const ResName& name) {
  struct stat st {};
  const int fd = OpenRegular(path, st);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out = LoadResourceFromFd(fd, st, path, type, name);
  close(fd);
  return out;
}

std::optional<std::string> LoadDataResourceFrom(const std::string& path, const std::string& name) {
  auto n = ResName::Text(name);
  if (!n) return std::nullopt;
  return LoadResourceFrom(path, RT_RCDATA, *n);
}

PendingUpdate::~PendingUpdate() {
  if (fd_ >= 0) close(fd_);
}

bool PendingUpdate::Begin(const std::string& exeFile) {
  char real[PATH_MAX];
  // With links resolved, the later rename replaces the executable itself and not a link that leads
  // to it.
  if (realpath(exeFile.c_str(), real) == nullptr) return false;
  realPath_ = real;
  // The descriptor stays open until Commit, which copies the image from this same file even if the
  // path has come to name another.
  fd_ = OpenRegular(realPath_, st_);
  if (fd_ < 0) return false;
  char magic[4];
  if (st_.st_size < 4 || !ReadAt(fd_, magic, 4, 0) ||
      std::memcmp(magic,
                  "\x7f"
                  "ELF",
                  4) != 0) {
    errno = ENOEXEC;
    return false;
  }
  switch (ReadFrom(fd_, static_cast<std::uint64_t>(st_.st_size), set_, imageSize_)) {
    case ReadStatus::kOk:
    case ReadStatus::kNoBundle:
      return true;
    case ReadStatus::kIoError:
    case ReadStatus::kDamaged:
      return false;
  }
  return false;
}

bool PendingUpdate::Commit() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  std::string bundle = SerializeBundle(set_, imageSize_);
  const std::string dir = DirName(realPath_);
  // The temporary file must share the target's folder, since rename cannot cross file systems. For
  // "/opt/app/kel" this gives "/opt/app/.kel.XXXXXX"; in the root folder the separator is already
  // part of `dir`, so no extra character is skipped.
  std::string temp = dir + "/." + realPath_.substr(dir.size() + (dir == "/" ? 0 : 1)) + ".XXXXXX";
  int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) return false;
  auto fail = [&] {
    int err = errno;
    close(out);
    unlink(temp.c_str());
    errno = err;
    return false;
  };
  if (!CopyImage(fd_, out, imageSize_) || !WriteAll(out, bundle.data(), bundle.size())) {
    return fail();
  }
  const bool flush = g_unflushedTarget.empty() || g_unflushedTarget != realPath_;
  // Only root may give the file to another owner; anyone else keeps the file
  // as their own, as a copy they made would be.
  if (fchown(out, st_.st_uid, st_.st_gid) != 0) errno = 0;
  // The mode is set after the owner, because changing the owner can clear the set-user-ID and
  // set-group-ID bits.
  if (fchmod(out, st_.st_mode & 07777) != 0 || (flush && fsync(out) != 0)) return fail();
  // A delayed write error may surface only here, so it still stops the rename. `fail` is not used
  // because it would close the descriptor a second time.
  if (close(out) != 0) {
    int err = errno;
    unlink(temp.c_str());
    errno = err;
    return false;
  }
  if (g_commitHook != nullptr) g_commitHook();
  if (rename(temp.c_str(), realPath_.c_str()) != 0) {
    int err = errno;
    unlink(temp.c_str());
    errno = err;
    return false;
  }
  // The rename itself is made durable by flushing the folder.
  int dfd = flush ? open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  // Resetting fd_ makes a second Commit fail with EBADF and keeps the destructor from closing the
  // descriptor again.
  close(fd_);
  fd_ = -1;
  return true;
}

void SetUnflushedTarget(const std::string& path) {
  char real[PATH_MAX];
  // A file that cannot be found now is none that an update could reach.
  g_unflushedTarget = !path.empty() && realpath(path.c_str(), real) != nullptr ? real : "";
}

void SetCommitHookForTesting(void (*hook)()) {
  g_commitHook = hook;
}

}  // namespace sitebox::res
