#include "product_libs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "KelClass.h"
#include "downsize.h"
#include "elf_dynamic.h"

namespace sitebox {

namespace {

// The dynamic section of the file (links followed), nullopt when it is not a
// regular ELF file we can read.
std::optional<ElfDynamic> ReadElf(const std::string& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char head[4];
  if (pread(fd, head, sizeof head, 0) == 4 && LooksLikeElf(std::string_view(head, 4))) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
  }
  close(fd);
  return bytes.empty() ? std::nullopt : ReadElfDynamic(bytes);
}

bool IsRealFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every ELF file below `folder`, folders reached through links left out;
// `skip` is a folder whose own entries are not programs or modules.
void CollectRoots(const std::string& folder, const std::string& skip, ProductLibraries& out) {
  for (const std::string& name : TKel::FolderNames(folder)) {
    const std::string path = folder + "/" + name;
    if (IsRealFolder(path)) {
      CollectRoots(path, skip, out);
    } else if (folder != skip) {
      if (auto d = ReadElf(path)) out.rootsNeed.push_back(std::move(d->needed));
    }
  }
}

}  // namespace

ProductLibraries ScanProductLibraries(const std::string& programDir) {
  std::string prog = programDir;
  while (prog.size() > 1 && prog.back() == '/') prog.pop_back();
  const std::string libDir = prog + "/" + std::string(kProductLibDir);

  ProductLibraries out;
  for (const std::string& name : TKel::FolderNames(prog)) {
    const std::string path = prog + "/" + name;
    if (!IsRealFolder(path)) {
      if (auto d = ReadElf(path)) out.rootsNeed.push_back(std::move(d->needed));
    }
  }
  if (IsRealFolder(prog + "/bin")) CollectRoots(prog + "/bin", libDir, out);
  if (!IsRealFolder(libDir)) return out;

  for (const std::string& name : TKel::FolderNames(libDir)) {
    const std::string path = libDir + "/" + name;
    auto d = ReadElf(path);
    if (!d) continue;
    std::vector<std::string> needs = std::move(d->needed);
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
      if (n > 0) {
        const std::string t(target, static_cast<std::size_t>(n));
        const std::size_t slash = t.rfind('/');
        // A link within the folder names its target by name alone (or by
        // the folder's own path); either way the target is an entry.
        const std::string targetFolder = slash == std::string::npos ? "" : t.substr(0, slash);
        if (targetFolder.empty() || targetFolder == "." || targetFolder == libDir) {
          needs.push_back(slash == std::string::npos ? t : t.substr(slash + 1));
        }
      }
    }
    out.libraries.emplace(name, std::move(needs));
  }
  return out;
}

std::set<std::string> ProductLibrariesInUse(const std::string& programDir) {
  const ProductLibraries p = ScanProductLibraries(programDir);
  return LibrariesInUse(p.rootsNeed, p.libraries);
}

}  // namespace sitebox
