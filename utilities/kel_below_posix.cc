// Removal confined to one folder: every step goes through a descriptor of
// the folder above it, opened without following links, so neither a link on
// the way nor one swapped in while we work can take it outside.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KelClass.h"

namespace sitebox {

namespace {

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

Fd OpenFolderAt(int at, const std::string& name) {
  return Fd(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The parts of a relative path; nullopt for "." or "..", or no part at all.
std::optional<std::vector<std::string>> Parts(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    std::string part = relative.substr(start, slash - start);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) parts.push_back(std::move(part));
    start = slash + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// The folder that holds the last part, reached without following links;
// not ok when the way leaves root or does not exist.
Fd OpenParent(const std::string& root, const std::vector<std::string>& parts) {
  Fd cur(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; cur.ok() && i + 1 < parts.size(); ++i)
    cur = OpenFolderAt(cur.get(), parts[i]);
  return cur;
}

// Removes the folder `name` in `parent` with its contents; a folder on
// another device than `dev` keeps its contents (and so stays).
void RemoveFolderAt(int parent, const std::string& name, dev_t dev) {
  Fd dir = OpenFolderAt(parent, name);
  if (!dir.ok()) return;
  struct stat st {};
  if (fstat(dir.get(), &st) != 0 || st.st_dev != dev) return;
  // A folder without the owner write bit keeps its entries; give it back.
  if (!(st.st_mode & S_IWUSR)) fchmod(dir.get(), (st.st_mode & 07777) | S_IRWXU);
  std::vector<std::pair<std::string, bool>> entries;
  if (DIR* d = fdopendir(dup(dir.get()))) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat es {};
      if (fstatat(dir.get(), n.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
      entries.emplace_back(n, S_ISDIR(es.st_mode));
    }
    closedir(d);
  }
  for (const auto& [n, isDir] : entries) {
    if (isDir) {
      RemoveFolderAt(dir.get(), n, dev);
    } else {
      unlinkat(dir.get(), n.c_str(), 0);
    }
  }
  unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

bool TKel::RemoveBelow(const std::string& root, const std::string& relative, EntryKind kind) {
  const auto parts = Parts(relative);
  if (!parts) return false;
  Fd parent = OpenParent(root, *parts);
  if (!parent.ok()) {
    // A missing folder on the way means nothing is there; a link there means
    // the entry is not ours and stays.
    struct stat st {};
    return lstat((root + "/" + relative).c_str(), &st) != 0 && errno == ENOENT;
  }
  const std::string& name = parts->back();
  struct stat st {};
  if (fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  const bool isFolder = S_ISDIR(st.st_mode);
  const bool isLink = S_ISLNK(st.st_mode);
  if (kind == EntryKind::kFolder && !isFolder && !isLink) return true;
  if (kind == EntryKind::kFile && isFolder) return false;
  if (isFolder) {
    struct stat rootSt {};
    if (fstat(parent.get(), &rootSt) != 0) return false;
    RemoveFolderAt(parent.get(), name, rootSt.st_dev);
  } else {
    unlinkat(parent.get(), name.c_str(), 0);
  }
  return fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
}

bool TKel::IsPlainFileBelow(const std::string& root, const std::string& relative) {
  const auto parts = Parts(relative);
  if (!parts) return false;
  Fd parent = OpenParent(root, *parts);
  struct stat st {};
  return parent.ok() &&
         fstatat(parent.get(), parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(st.st_mode);
}

}  // namespace sitebox
