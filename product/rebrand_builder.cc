#include "rebrand_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <exception>
#include <thread>

#include "KelClass.h"
#include "config_text.h"
#include "errors.h"
#include "ini.h"
#include "paths.h"
#include "product_id.h"
#include "resfile.h"

namespace sitebox {

namespace {

// Removes whatever lies at `path` that is not a real folder: a file, or a
// link (never what it points to).
void RemoveNonFolder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
}

// A real folder at `path`, made when missing; a link there is replaced.
bool MakeFolder(const std::string& path) {
  RemoveNonFolder(path);
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

// Writes the data resource `name` of the executable's resources to `file`.
void ExtractFrom(const res::ResourceSet& set, const std::string& name, const std::string& file) {
  const res::Resource* r = set.Find(res::RT_RCDATA, *res::ResName::Text(name));
  if (r == nullptr) throw Exception("Resource " + name + " not found");
  TKel::WriteFileText(file, r->data);
}

std::string ExtractCdIconFrom(const res::ResourceSet& set, const std::string& workDir) {
  const std::string file = workDir + "/CD.ico";
  ExtractFrom(set, "RES_CD", file);
  return file;
}

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// The real path of `path` (absolute): links resolved. A path that does not
// exist yet is judged by its nearest existing parent, resolved, with the
// missing parts after it.
std::string RealPathOf(const std::string& path) {
  std::string existing = LexicallyNormalPath(path);
  std::string rest;
  while (true) {
    char real[PATH_MAX];
    if (realpath(existing.c_str(), real) != nullptr) {
      return LexicallyNormalPath(std::string(real) + rest);
    }
    if (existing == "/") return LexicallyNormalPath(path);
    rest = "/" + BaseName(existing) + rest;
    existing = LexicallyNormalPath(existing + "/..");
  }
}

PathProbe FileSystemProbe() {
  return {[](const std::string& p) { return TKel::ResolvePath(p); },
          [](const std::string& p) { return TKel::FileExists(p); },
          [](const std::string& p) { return TKel::DirectoryExists(p); }};
}

// Copies the rest of `in` to `out`; false when reading or writing failed.
// The kernel copies without the bytes passing through here; progress is
// counted in pieces so that a large database file moves the bar too.
bool CopyBytes(int in, int out, CopyProgress* progress) {
  constexpr std::size_t kPiece = 8u << 20;
  while (true) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, kPiece, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Not every file system pair can do it; the plain way always works.
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
      return false;
    }
    if (n == 0) return true;
    if (progress != nullptr) progress->done += static_cast<std::uint64_t>(n);
  }
  char buf[1 << 16];
  while (true) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    ssize_t off = 0;
    while (off < n) {
      const ssize_t w = write(out, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      off += w;
    }
    if (progress != nullptr) progress->done += static_cast<std::uint64_t>(n);
  }
}

// The executable's byte copy, written into `to` in place (created when
// missing, an existing file overwritten and cut to size), as the platform's
// own copy would: a program that still runs from `to` cannot be opened for
// writing, and the step fails rather than replacing it unseen.
void CopyExecutable(const std::string& from, const std::string& to, CopyProgress& progress) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw Exception("Cannot open file \"" + from + "\". " + std::strerror(errno));
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0755);
  if (out < 0) {
    const int err = errno;
    close(in);
    throw Exception("Cannot create file \"" + to + "\". " + std::strerror(err));
  }
  const bool copied = CopyBytes(in, out, &progress);
  const int err = errno;
  const off_t size = lseek(out, 0, SEEK_CUR);
  const bool cut = copied && size >= 0 && ftruncate(out, size) == 0;
  close(out);
  close(in);
  if (!cut) throw Exception("Cannot write file \"" + to + "\". " + std::strerror(err));
  chmod(to.c_str(), 0755);
}

// The product id is what finds each user's data again, so a rebranded copy
// keeps the author's id (its Config.ini is Brand.ini's keys); a product
// without one gets its id from the new title.
void KeepProductId(const RebrandInputs& in) {
  const std::optional<std::string> config = res::LoadDataResourceFrom(in.exeFile, "RES_CONFIG_INI");
  if (!config) return;
  const std::string appid(ini::TrimBlanks(ini::Read(*config, kIniSection, kAppIdKey).value_or("")));
  if (appid.empty()) return;
  const std::string section(kIniSection), key(kAppIdKey);
  if (!TKel::ReadIniString(in.brandFile, section, key).empty()) return;
  TKel::WriteIniString(in.brandFile, section, key, appid);
}

// The patching tools run on `target` one after another (each
// waits by itself until the target is free), then the files that make a
// disc of the folder start the product. The tools that failed are added to
// `failedTools`, by name and how they ended.
void PatchAndAddAutorun(const RebrandInputs& in, const std::string& out, const std::string& target,
                        std::vector<std::string>& failedTools) {
  const BrandValues& v = in.values;
  // The copy is ours, just made, so the tools need not flush each of its
  // versions to disk (resfile.h).
  const std::vector<std::string> fresh = {std::string(kUnflushedTargetEnvVar) + "=" + target};
  // A tool that fails has said why on its own (standard error, and its error
  // box where there is a display); the next ones still run, since each
  // patches a resource of its own.
  auto runTool = [&](const char* mode, const std::string& file) {
    const int status = TKel::RunProcessAndWait(
        in.exeFile, std::string(mode) + " " + Quoted(target) + " " + Quoted(file), SW_SHOWNORMAL,
        "", fresh);
    if (status == -1) {
      failedTools.push_back(std::string(mode) + " (it could not be started)");
    } else if (status != 0) {
      failedTools.push_back(std::string(mode) + " (exit status " + std::to_string(status) + ")");
    }
  };
  if (TKel::FileExists(v.splashfilename)) runTool("/splash", v.splashfilename);
  // The executable's own resources, read once for both files taken from it.
  res::ResourceSet own;
  res::ReadResources(in.exeFile, own);
  const std::string cdIcon = ExtractCdIconFrom(own, in.workDir);
  runTool("/icon", TKel::FileExists(v.iconfile) ? v.iconfile : cdIcon);
  KeepProductId(in);
  runTool("/config", in.brandFile);

  // What makes a disc of the folder start the product.
  ExtractFrom(own, "RES_AUTORUN", out + "/autorun.inf");
  const std::string script = out + "/" + std::string(kAutorunScriptName);
  TKel::WriteFileText(script, std::string(kAutorunScript));
  chmod(script.c_str(), 0755);
}

// Raises what the build left out, when anything: the paths not copied and the
// tools that failed, in one message, with `error` (a failure that stopped one
// side) last; `error` alone is raised as it is.
void RaiseIncomplete(const std::string& out, const std::vector<std::string>& notCopied,
                     const std::vector<std::string>& failedTools, std::exception_ptr error) {
  if (notCopied.empty() && failedTools.empty()) {
    if (error) std::rethrow_exception(error);
    return;
  }
  std::string message = "The rebranded product in \"" + out + "\" is incomplete.";
  if (!notCopied.empty()) {
    // A whole folder that fails fails file by file; the box stays readable.
    constexpr std::size_t kShown = 20;
    message += "\nNot copied:";
    for (std::size_t i = 0; i < notCopied.size() && i < kShown; ++i) {
      message += "\n" + notCopied[i];
    }
    if (notCopied.size() > kShown) {
      message += "\n... and " + std::to_string(notCopied.size() - kShown) + " more";
    }
  }
  if (!failedTools.empty()) {
    message += "\nFailed on runme:";
    for (const std::string& tool : failedTools) message += "\n" + tool;
  }
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      message += "\n";
      message += e.what();
    } catch (...) {
      message += "\nThe build stopped on an unknown error.";
    }
  }
  throw Exception(message);
}

}  // namespace

std::uint64_t TreeCopy::MeasureTree(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return 0;
  std::uint64_t sum = 0;
  for (const std::string& name : TKel::FolderNames(path)) sum += MeasureTree(JoinPath(path, name));
  return sum;
}

void TreeCopy::Exclude(const std::string& folder) {
  struct stat st {};
  excluded_ = stat(folder.c_str(), &st) == 0;
  excludedDev_ = st.st_dev;
  excludedIno_ = st.st_ino;
}

void TreeCopy::Fail(const std::string& path, int error) {
  failures_.push_back("\"" + path + "\": " + std::strerror(error));
}

bool TreeCopy::Folder(const std::string& to) {
  if (MakeFolder(to)) return true;
  // MakeFolder leaves a file in the way removed; what is left is a reason
  // to tell.
  Fail(to, errno != 0 ? errno : EEXIST);
  return false;
}

void TreeCopy::CopyInto(const std::string& from, const std::string& into) {
  if (!Folder(into)) return;
  CopyEntry(from, JoinPath(into, BaseName(from)));
}

void TreeCopy::CopyContents(const std::string& from, const std::string& to) {
  if (!Folder(to)) return;
  bool readable = true;
  const TStringArray names = TKel::FolderNames(from, &readable);
  if (!readable) Fail(from, errno);
  for (const std::string& name : names) CopyEntry(JoinPath(from, name), JoinPath(to, name));
}

void TreeCopy::CopyEntry(const std::string& from, const std::string& to) {
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) {
    Fail(from, errno);
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    char target[PATH_MAX];
    const ssize_t n = readlink(from.c_str(), target, sizeof target);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) {
      Fail(from, n < 0 ? errno : ENAMETOOLONG);
      return;
    }
    RemoveNonFolder(to);
    if (symlink(std::string(target, static_cast<std::size_t>(n)).c_str(), to.c_str()) != 0) {
      Fail(to, errno);
    }
  } else if (S_ISDIR(st.st_mode)) {
    // The output inside a source: copying it would copy the copy.
    if (excluded_ && st.st_dev == excludedDev_ && st.st_ino == excludedIno_) return;
    if (!Folder(to)) return;
    // Writable while it is filled; its own mode comes last.
    chmod(to.c_str(), (st.st_mode & 07777) | S_IRWXU);
    bool readable = true;
    const TStringArray names = TKel::FolderNames(from, &readable);
    if (!readable) Fail(from, errno);
    for (const std::string& name : names) CopyEntry(JoinPath(from, name), JoinPath(to, name));
    chmod(to.c_str(), st.st_mode & 07777);
  } else if (S_ISREG(st.st_mode)) {
    CopyFile(from, to, st.st_mode);
  }
}

void TreeCopy::CopyFile(const std::string& from, const std::string& to, unsigned mode) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) {
    Fail(from, errno);
    return;
  }
  // A new file, never one written through: an old copy may be read-only, a
  // link, or a program of an earlier build that still runs.
  RemoveNonFolder(to);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       (mode & 07777) | S_IWUSR);
  if (out < 0) {
    Fail(to, errno);
    close(in);
    return;
  }
  if (!CopyBytes(in, out, progress_)) Fail(from, errno);
  fchmod(out, mode & 07777);
  if (close(out) != 0) Fail(to, errno);
  close(in);
}

std::string GetDefaultOutputDir(const std::string& documentsDir) {
  const std::string dir = documentsDir + "/" + std::string(kDefaultOutputName);
  if (!TKel::DirectoryExists(dir)) {
    // The documents folder itself may not exist yet on a fresh account.
    if (!TKel::DirectoryExists(documentsDir)) mkdir(documentsDir.c_str(), 0755);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      throw Exception("Cannot create folder \"" + dir + "\". " + std::strerror(errno));
    }
  }
  return dir;
}

std::string ExtractCdIcon(const std::string& exeFile, const std::string& workDir) {
  res::ResourceSet set;
  res::ReadResources(exeFile, set);
  return ExtractCdIconFrom(set, workDir);
}

std::string BuildRebrandedFolder(const RebrandInputs& in, CopyProgress& progress) {
  const BrandValues& v = in.values;
  const PathProbe probe = FileSystemProbe();
  const std::string& prog = in.programDir;

  // The output folder: the chosen one, else $Output$ in the documents folder.
  std::string out = TakenPath(v.outputdir, PathKind::kFolder, probe);
  if (out.empty()) out = GetDefaultOutputDir(in.documentsDir);
  // Refused before anything is written: a copy into the running product's
  // own folders would take the names of the files its servers hold open.
  const std::string refusal = OutputFolderRefusal(RealPathOf(prog), RealPathOf(out));
  if (!refusal.empty()) throw Exception(refusal);

  // What is to be copied.
  const bool hasData = TKel::DirectoryExists(prog + "data");
  const std::vector<std::string> dataSources =
      hasData ? DataSources(prog, v.datadir, probe, TKel::ListFolders(prog + "data"))
              : std::vector<std::string>{};
  const std::vector<std::string> dataFiles =
      hasData ? DataEngineFiles(prog, TKel::ListFiles(prog + "data")) : std::vector<std::string>{};
  const std::string site = SiteFolder(prog, v.srcdir, probe);
  // The licences of what the product carries go wherever the servers go: a
  // copy without them could not be shipped.
  const std::string licenses = prog + "LICENSES";
  const bool hasLicenses = TKel::DirectoryExists(licenses);
  progress.total = 0;  // the bar stays empty until the total is known
  progress.done = 0;

  // The executable first, in place: a runme of an earlier build that still
  // runs stops the build here, before anything else is copied.
  const std::string target = out + "/" + std::string(kRunmeName);
  CopyExecutable(in.exeFile, target, progress);

  // The servers, the database folders and the site need nothing of runme, so they are copied on a
  // thread of their own while the tools patch runme on this one. The tools are processes of their
  // own that mostly start up and compute, the copies are the kernel's work; with a second processor
  // free, the build takes little longer than the copies alone. Failed copies and tools are told
  // together, and anything else that escapes is raised, once both sides have ended.
  std::exception_ptr copyError;
  std::vector<std::string> notCopied, failedTools;
  std::thread folders([&] {
    TreeCopy copy(&progress);
    try {
      copy.Exclude(out);
      copy.CopyInto(prog + "bin", out);
      TKel::MakeWritable(out + "/bin");
      if (hasData) {
        const std::string data = out + "/data";
        mkdir(data.c_str(), 0755);
        for (const std::string& s : dataSources) copy.CopyInto(s, data);
        for (const std::string& f : dataFiles) copy.CopyInto(f, data);
        TKel::MakeWritable(data);
      }
      copy.CopyContents(site, out + "/www");
      TKel::MakeWritable(out + "/www");
      if (hasLicenses) {
        copy.CopyInto(licenses, out);
        TKel::MakeWritable(out + "/LICENSES");
      }
    } catch (...) {
      copyError = std::current_exception();
    }
    notCopied = copy.Failures();
  });
  try {
    // The bytes to copy, so that the progress can be told in bytes: a walk
    // of every entry, done here, beside the copies rather than before them.
    std::uint64_t total = TreeCopy::MeasureTree(in.exeFile) + TreeCopy::MeasureTree(prog + "bin") +
                          TreeCopy::MeasureTree(site);
    if (hasLicenses) total += TreeCopy::MeasureTree(licenses);
    for (const std::string& s : dataSources) total += TreeCopy::MeasureTree(s);
    for (const std::string& f : dataFiles) total += TreeCopy::MeasureTree(f);
    progress.total = total;
    PatchAndAddAutorun(in, out, target, failedTools);
  } catch (...) {
    folders.join();
    RaiseIncomplete(out, notCopied, failedTools, std::current_exception());
  }
  folders.join();
  RaiseIncomplete(out, notCopied, failedTools, copyError);
  progress.done = progress.total.load();
  return out;
}

}  // namespace sitebox
