// Files, folders, the work folder and INI files on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "KelClass.h"
#include "config_text.h"
#include "fd_io.h"
#include "ini.h"
#include "md5.h"
#include "paths.h"
#include "product_id.h"

namespace sitebox {
namespace {

std::string DirName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsRegular(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads a regular file whole. Anything else (a folder, a FIFO, a device) is
// refused before it can block us; errno tells why.
bool ReadWhole(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    errno = err;
    return false;
  }
  out.clear();
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

// Replaces the content of a regular file (created when missing), in place, so
// that its owner, mode and links stay as they are.
bool WriteWhole(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return false;
  }
  return close(fd) == 0;
}

bool HasOwnerWrite(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
}

std::string Reason(int err) {
  return std::strerror(err);
}

// What stands at a name that must be a real folder of this user, or empty
// when it is one; `st` is the name's lstat.
std::string NotOwnFolder(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "A link, not a folder of this program, has its name";
  if (!S_ISDIR(st.st_mode)) return "A file that is not a folder has its name";
  if (st.st_uid != geteuid()) return "A folder of another user has its name";
  return {};
}

void DeleteTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    // A folder without the owner write bit keeps its entries; give it back.
    if (!(st.st_mode & S_IWUSR)) chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
    for (const auto& n : TKel::FolderNames(path)) DeleteTree(JoinPath(path, n));
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

bool MakeDirs(const std::string& path, mode_t mode = 0755) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) errno = ENOTDIR;
    return S_ISDIR(st.st_mode);
  }
  std::string parent = DirName(path);
  if (parent != path && !MakeDirs(parent, mode)) return false;
  return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// Copies in pieces of this size, so that a data folder of any size is copied
// with the same small buffer.
constexpr std::size_t kCopyChunk = 1 << 20;

// Copies one regular file with its mode. On failure the partial copy is
// removed, so that no truncated file passes for a whole one, and the result
// is the reason (an errno value); 0 on success.
int CopyFileTo(const std::string& from, const std::string& to, mode_t mode) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return errno;
  struct stat st {};
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return EINVAL;
  }
  // Unlink first: an existing copy may lack write permission, and the shell
  // overwrites without asking.
  unlink(to.c_str());
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, (mode & 07777) | S_IWUSR);
  if (out < 0) {
    int err = errno;
    close(in);
    return err;
  }
  std::vector<char> buf(kCopyChunk);
  int err = 0;
  while (true) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(out, buf.data(), static_cast<std::size_t>(n))) {
      err = errno;
      break;
    }
  }
  close(in);
  // A delayed write error (NFS, a full disc) shows only at close.
  if (close(out) != 0 && err == 0) err = errno;
  if (err == 0 && chmod(to.c_str(), mode & 07777) != 0) err = errno;
  if (err != 0) unlink(to.c_str());
  return err;
}

// Copies a tree; the result is the reason of the first entry that could not
// be copied (the rest is still copied), 0 when all of it was.
int CopyTree(const std::string& from, const std::string& to) {
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    ssize_t n = readlink(from.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return n < 0 ? errno : EINVAL;
    unlink(to.c_str());
    if (symlink(std::string(buf, static_cast<std::size_t>(n)).c_str(), to.c_str()) != 0) {
      return errno;
    }
  } else if (S_ISDIR(st.st_mode)) {
    if (!MakeDirs(to)) return errno;
    chmod(to.c_str(), (st.st_mode & 07777) | S_IRWXU);
    bool readable = false;
    const TStringArray names = TKel::FolderNames(from, &readable);
    if (!readable) return errno;
    int first = 0;
    for (const auto& n : names) {
      const int err = CopyTree(JoinPath(from, n), JoinPath(to, n));
      if (first == 0) first = err;
    }
    if (chmod(to.c_str(), st.st_mode & 07777) != 0 && first == 0) first = errno;
    return first;
  } else if (S_ISREG(st.st_mode)) {
    return CopyFileTo(from, to, st.st_mode);
  }
  // FIFOs, sockets and devices are not copied: they are no part of a site.
  return 0;
}

std::string XdgUserDir(const std::string& key, const std::string& fallback) {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  std::string config = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME")
                                                      : std::string(home) + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = std::string(home) + v.substr(5);
    if (TKel::DirectoryExists(v)) return v;
  }
  std::string dir = std::string(home) + "/" + fallback;
  return TKel::DirectoryExists(dir) ? dir : std::string();
}

}  // namespace

bool TKel::FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool TKel::DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TKel::GetExeFile() {
  // The path is taken once, at the process's start (UnitStartup asks first),
  // and kept. The kernel's link follows the file, not the name the program
  // was started by: once the medium holding the executable is unmounted
  // lazily it names the file relative to the detached mount ("/sitebox"),
  // and once the file is replaced it ends in " (deleted)". A later reading
  // would then give another work folder, instance lock and site data folder,
  // and the shut-down would clean up a folder that was never used while
  // leaving the real one behind.
  static const std::string exeFile = [] {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n <= 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
  }();
  return exeFile;
}

std::string TKel::GetExePath() {
  std::string dir = GetExeDir();
  return dir == "/" ? dir : dir + "/";
}

std::string TKel::GetExeDir() {
  return DirName(GetExeFile());
}

std::string TKel::GetDesktopDir() {
  return XdgUserDir("XDG_DESKTOP_DIR", "Desktop");
}
std::string TKel::GetDocumentsDir() {
  return XdgUserDir("XDG_DOCUMENTS_DIR", "Documents");
}

std::string TKel::Md5Hex(const std::string& s) {
  return sitebox::Md5Hex(s);
}

std::string TKel::PathHash(const std::string& path) {
  return sitebox::Md5Hex(path.empty() ? GetExeFile() : path);
}

namespace {

// A real folder (not a link) owned by this user that no one else may enter.
bool IsPrivateFolder(const std::string& folder) {
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

// The session's runtime folder when it is a real folder of this user closed
// to others, else empty.
std::string PrivateRuntimeDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/' || !IsPrivateFolder(runtime)) return {};
  std::string dir = runtime;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The folder of this user's own under the shared /tmp; created 0700 when
// missing. Its name holds the user id, so users never meet there; whether
// it really is ours is for the caller to check.
std::string OwnFolderInTmp() {
  const std::string folder = "/tmp/sitebox-" + std::to_string(geteuid());
  mkdir(folder.c_str(), 0700);
  return folder;
}

// The runtime folder is a memory file system of a tenth of the machine's
// memory or so; a product on a read-only medium copies its servers into the
// work folder, which needs a few hundred megabytes.
constexpr unsigned long long kTempRoomNeeded = 512ull << 20;

bool HasRoom(const std::string& folder) {
  struct statvfs fs {};
  return statvfs(folder.c_str(), &fs) == 0 &&
         static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize >= kTempRoomNeeded;
}

}  // namespace

// A temporary folder that another user can create or replace first would
// let them block the product or read its configuration and data, so without
// $TMPDIR it is one of this user's alone, as the platform's own per-user
// temporary folder is.
std::string TKel::GetTempDir() {
  const char* t = std::getenv("TMPDIR");
  if (t != nullptr && *t != '\0') {
    std::string dir = t;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }
  const std::string runtime = PrivateRuntimeDir();
  if (runtime.empty()) return OwnFolderInTmp();
  // The choice holds for the whole run: the copies a run makes into the work
  // folder take room, and a second look could move the folder elsewhere.
  static std::mutex guard;
  static std::string decidedFor;
  static bool useRuntime = false;
  const std::lock_guard<std::mutex> lock(guard);
  if (decidedFor != runtime) {
    decidedFor = runtime;
    useRuntime = HasRoom(runtime) || DirectoryExists(runtime + "/" + PathHash());
  }
  return useRuntime ? runtime : OwnFolderInTmp();
}

std::string TKel::GetWorkDir() {
  std::string whyNot;
  return GetWorkDir(whyNot);
}

std::string TKel::GetWorkDir(std::string& whyNot) {
  const std::string temp = GetTempDir();
  const char* tmpdir = std::getenv("TMPDIR");
  if ((tmpdir == nullptr || *tmpdir == '\0') && !IsPrivateFolder(temp)) {
    // Our own folder under /tmp, taken by someone else first.
    whyNot = "The temporary folder \"" + temp + "\" is not a private folder of this user";
    return {};
  }
  const std::string folder = temp + "/" + PathHash();
  int made = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    made = mkdir(folder.c_str(), 0700) == 0 ? 0 : errno;
    if (made != ENOENT) break;
  }
  // The temporary folder is shared with other users: a name there that is a
  // link, not a folder, or somebody else's folder could hand our servers'
  // configuration and data to them, so it is never used.
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) {
    whyNot = Reason(made != 0 && made != EEXIST ? made : errno);
    return {};
  }
  whyNot = NotOwnFolder(st);
  return whyNot.empty() ? folder : std::string();
}

std::string TKel::GetShortPrivateDir() {
  const std::string runtime = PrivateRuntimeDir();
  if (!runtime.empty()) return runtime;
  // /tmp, not the temporary folder: that may be the long path we avoid.
  const std::string folder = OwnFolderInTmp();
  return IsPrivateFolder(folder) ? folder : std::string();
}

namespace {

// The base folder of the user's data by the desktop's rules ($XDG_DATA_HOME,
// else ~/.local/share; a relative $XDG_DATA_HOME is ignored), without a
// trailing slash; empty when there is none.
std::string UserDataBase() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    base = std::string(home) + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// Makes each missing level of `folder` below `from` (an existing folder)
// private; errno tells why not.
bool MakePrivateLevels(const std::string& from, const std::string& folder) {
  for (std::size_t slash = from.size(); slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string level = folder.substr(0, slash);
    if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// True when `folder` is a real folder (not a link) of this user, made 0700
// when it was not; else `whyNot` says what stands there.
bool OwnPrivateFolder(const std::string& folder, std::string& whyNot) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) {
    whyNot = Reason(errno);
    return false;
  }
  whyNot = NotOwnFolder(st);
  if (whyNot.empty() && (st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) {
    whyNot = Reason(errno);
  }
  return whyNot.empty();
}

}  // namespace

std::string TKel::GetProductId() {
  const std::optional<std::string> config = LoadDataResource("res_Config_ini");
  const std::string text = config ? *config : std::string(kBuiltinConfigIni);
  const auto appid = ini::Read(text, kIniSection, kAppIdKey);
  const auto title = ini::Read(text, kIniSection, "title");
  return EffectiveProductId(appid.value_or(""), title.value_or(std::string(kBuiltinTitle)));
}

bool TKel::KeepsDataInUserFolder() {
  // An image's runtime says where it is mounted; the product inside it
  // counts, not one that merely inherited the variables.
  const char* image = std::getenv("APPIMAGE");
  const char* mounted = std::getenv("APPDIR");
  if (image != nullptr && *image != '\0' && mounted != nullptr && *mounted == '/') {
    std::string dir = LexicallyNormalPath(mounted);
    if (dir.size() > 1 && dir.back() != '/') dir += '/';
    char real[PATH_MAX];
    const std::string resolved = realpath(dir.c_str(), real) != nullptr ? real : dir;
    const std::string exe = GetExeFile();
    if (exe.rfind(dir, 0) == 0 || exe.rfind(resolved + "/", 0) == 0) return true;
  }
  if (IsCdromDrive()) return false;
  const std::string data = GetExePath() + "data";
  return DirectoryExists(data) && access(data.c_str(), W_OK | X_OK) != 0;
}

std::string TKel::GetUserDataDir(std::string& whyNot) {
  const std::string base = UserDataBase();
  if (base.empty()) {
    whyNot = "Neither XDG_DATA_HOME nor HOME names a folder for the product's data.";
    return {};
  }
  const std::string folder = base + "/" + GetProductId();
  // The base is the user's: a link to a folder of theirs is fine, a folder
  // of someone else's (or what is not a folder) is not.
  if (!MakePrivateLevels("", base)) {
    whyNot = "Cannot use the folder \"" + base + "\" for the product's data. " + Reason(errno);
    return {};
  }
  struct stat st {};
  if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    whyNot = "Cannot use the folder \"" + base +
             "\" for the product's data. It is not a folder of this user.";
    return {};
  }
  std::string reason;
  if ((mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) || !OwnPrivateFolder(folder, reason)) {
    if (reason.empty()) reason = Reason(errno);
    whyNot = "Cannot use the folder \"" + folder + "\" for the product's data. " + reason;
    return {};
  }
  whyNot.clear();
  return folder;
}

std::string TKel::GetSiteDataDir() {
  // A product installed for everyone keeps the site's data with the rest of
  // the user's data under its id; a folder the user owns keeps the place it
  // always had, so that no login is lost.
  if (KeepsDataInUserFolder()) {
    std::string whyNot;
    const std::string root = GetUserDataDir(whyNot);
    if (root.empty()) return {};
    const std::string folder = root + "/sitedata";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return OwnPrivateFolder(folder, whyNot) ? folder : std::string();
  }
  const std::string base = UserDataBase();
  if (base.empty()) return {};
  const std::string folder = base + "/sitebox/" + PathHash();
  // Each missing level is made private: the site's logins are kept in there.
  if (!MakePrivateLevels("", folder)) return {};
  std::string whyNot;
  return OwnPrivateFolder(folder, whyNot) ? folder : std::string();
}

std::string TKel::ResolvePath(const std::string& path) {
  const std::string exeDir = GetExeDir();
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr || exeDir != cwd) {
    if (chdir(exeDir.c_str()) != 0) {
      // Without the executable's folder we resolve against whatever is current.
    }
  }
  if (path.empty()) return {};
  if (path.front() == '/') return LexicallyNormalPath(path);
  if (getcwd(cwd, sizeof cwd) == nullptr) return {};
  return LexicallyNormalPath(std::string(cwd) + "/" + path);
}

bool TKel::CopyFolder(const std::string& from, const std::string& to) {
  int err = 0;
  const std::string base = BaseName(from);
  if (base.find_first_of("*?[") != std::string::npos) {
    const std::string srcDir = DirName(from);
    if (!MakeDirs(to)) return false;
    for (const auto& name : FolderNames(srcDir)) {
      if (fnmatch(base.c_str(), name.c_str(), 0) == 0) {
        const int e = CopyTree(JoinPath(srcDir, name), JoinPath(to, name));
        if (err == 0) err = e;
      }
    }
  } else {
    struct stat st {};
    if (lstat(from.c_str(), &st) != 0) return false;
    std::string dest = DirectoryExists(to) ? JoinPath(to, base) : to;
    if (!DirectoryExists(to) && !MakeDirs(DirName(to))) return false;
    err = CopyTree(from, dest);
  }
  errno = err;
  return err == 0;
}

void TKel::ShellDelete(const std::string& path) {
  if (!path.empty()) DeleteTree(path);
}

bool TKel::RemoveFolder(const std::string& folder) {
  if (DirectoryExists(folder)) ShellDelete(folder);
  return !DirectoryExists(folder);
}

bool TKel::RemoveFile(const std::string& file) {
  if (FileExists(file)) ShellDelete(file);
  return !FileExists(file);
}

bool TKel::MakeWritable(const std::string& folder) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;  // a link has no bits of its own
  // Most entries are writable already (the build's copies are); they cost
  // no change of mode.
  if (!(st.st_mode & S_IWUSR) && chmod(folder.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) {
    return false;
  }
  if (!S_ISDIR(st.st_mode)) return true;
  for (const auto& name : FolderNames(folder)) {
    if (!MakeWritable(JoinPath(folder, name))) return false;
  }
  return true;
}

TStringArray TKel::FolderNames(const std::string& folder, bool* readable) {
  TStringArray names;
  DIR* d = opendir(folder.c_str());
  if (readable != nullptr) *readable = d != nullptr;
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  const int err = errno;
  closedir(d);
  errno = err;
  return names;
}

TStringArray TKel::ListFiles(const std::string& folder) {
  TStringArray out;
  if (!DirectoryExists(folder)) return out;
  for (const auto& name : FolderNames(folder)) {
    if (!DirectoryExists(JoinPath(folder, name))) out.push_back(name);
  }
  return out;
}

TStringArray TKel::ListEntries(const std::string& folder) {
  bool readable = false;
  TStringArray names = DirectoryExists(folder) ? FolderNames(folder, &readable) : TStringArray{};
  if (readable) names.insert(names.begin(), {".", ".."});
  return names;
}

TStringArray TKel::ListFolders(const std::string& folder) {
  TStringArray out;
  for (const auto& name : ListEntries(folder)) {
    if (name != "." && name != ".." && !FileExists(JoinPath(folder, name))) out.push_back(name);
  }
  return out;
}

std::string TKel::ReadFileText(const std::string& file) {
  std::string data;
  if (!ReadWhole(file, data)) {
    throw Exception("Cannot open file \"" + file + "\". " + Reason(errno));
  }
  return data;
}

void TKel::WriteFileText(const std::string& file, const std::string& text) {
  if (!WriteWhole(file, text)) {
    throw Exception("Cannot create file \"" + file + "\". " + Reason(errno));
  }
}

std::string TKel::ReadIniString(const std::string& file, const std::string& section,
                                const std::string& key) {
  std::string text;
  if (!IsRegular(file) || !ReadWhole(file, text)) return {};
  return ini::Read(text, section, key).value_or("");
}

void TKel::WriteIniString(const std::string& file, const std::string& section,
                          const std::string& key, const std::string& value) {
  std::string text;
  struct stat st {};
  bool exists = stat(file.c_str(), &st) == 0;
  // A file without its owner write bit is read-only for us even as root, as
  // Windows' profile functions, which these INI files come from, treat it.
  bool ok = !exists || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) && ReadWhole(file, text));
  if (!ok || !WriteWhole(file, ini::Write(text, section, key, value))) {
    throw Exception("Unable to write to " + file);
  }
}

void TKel::DeleteIniKey(const std::string& file, const std::string& section,
                        const std::string& key) {
  std::string text;
  if (!IsRegular(file) || !HasOwnerWrite(file) || !ReadWhole(file, text)) return;
  std::string changed = ini::Delete(text, section, key);
  if (changed != text) WriteWhole(file, changed);
}

void TKel::ReadIniSection(const std::string& file, const std::string& section,
                          TStringArray& names) {
  std::string text;
  if (!IsRegular(file) || !ReadWhole(file, text)) return;
  for (auto& n : ini::SectionKeys(text, section)) names.push_back(std::move(n));
}

std::string TKel::MakeTempName(const std::string& prefix, const std::string& folder,
                               const std::string& suffix, int counter) {
  while (true) {
    std::string base = DirectoryExists(folder) ? folder : GetTempDir();
    std::string candidate = JoinPath(base, prefix + std::to_string(counter) + suffix);
    if (!(FileExists(candidate) && IsFileLocked(candidate)) || counter == INT_MAX) {
      return candidate;
    }
    ++counter;
  }
}

bool TKel::IsFileLocked(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (!S_ISREG(st.st_mode)) return true;  // cannot be held exclusively as a file
  if (!(st.st_mode & S_IWUSR)) return true;
  // ETXTBSY for a running executable, EACCES for a file we may not write.
  int fd = open(file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;
  // A write lease is granted only while no other descriptor is open on the
  // file, which is the Linux form of "nobody else holds it open".
  bool locked = false;
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
  } else {
    locked = errno == EAGAIN || errno == EBUSY;
  }
  close(fd);
  return locked;
}

bool TKel::IsCdromDrive(const std::string& folder) {
  const std::string path = folder.empty() ? GetExeDir() : folder;
  struct statvfs vfs {};
  if (statvfs(path.c_str(), &vfs) != 0) return false;
  if (vfs.f_flag & ST_RDONLY) return true;
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) return false;
  constexpr long kIso9660 = 0x9660;
  constexpr long kUdf = 0x15013346;
  return fs.f_type == kIso9660 || fs.f_type == kUdf;
}

bool TKel::IsRuntimeSupported() {
  // The process and file code needs parent-death signals, pipe2, leases and
  // per-mount read-only flags in statvfs: Linux 3.2 has them all.
  utsname u{};
  if (uname(&u) != 0) return false;
  int major = 0, minor = 0;
  if (std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
  return major > 3 || (major == 3 && minor >= 2);
}

void TKel::CheckOsVersion(RefusalReport report) {
  if (IsRuntimeSupported()) return;
  if (report != nullptr) {
    report(kRuntimeRefusal);
  } else {
    std::fprintf(stderr, "%s\n", kRuntimeRefusal);
  }
  std::fflush(stderr);
  _exit(0);
}

namespace {
std::string& CallerDir() {
  static std::string dir;
  return dir;
}
}  // namespace

bool TKel::MakeFolders(const std::string& path, unsigned mode) {
  return MakeDirs(path, static_cast<mode_t>(mode));
}

std::string TKel::CallerPath(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string base = CallerDir();
  if (base.empty()) {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) != nullptr) base = buf;
  }
  return base.empty() ? path : JoinPath(base, path);
}

bool TKel::InTerminalOrScript() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st {};
    if (isatty(fd) || (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))) return true;
  }
  const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  close(tty);
  return true;
}

void TKel::UnitStartup(RefusalReport report) {
  CheckOsVersion(report);
  // A folder that was removed under us reads as none: the caller's relative
  // paths then resolve against the program folder, as before.
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) != nullptr) CallerDir() = buf;
  const std::string dir = GetExeDir();
  if (!dir.empty() && chdir(dir.c_str()) != 0) {
    // Relative paths then resolve against where we were started; ResolvePath
    // tries again whenever it is used.
  }
}

}  // namespace sitebox
