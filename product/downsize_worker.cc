#include "downsize_worker.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "KelClass.h"
#include "paths.h"
#include "product_libs.h"

namespace sitebox {

namespace {

class Worker {
 public:
  explicit Worker(std::string programDir) : prog_(std::move(programDir)) {}

  const std::vector<std::string>& stayed() const { return stayed_; }

  void DeleteRow(const DownSizeComponent& row) {
    for (const DownSizeItem& item : row.items) {
      switch (item.kind) {
        case DownSizeItem::Kind::kFolder:
          Remove(item.path, TKel::EntryKind::kFolder);
          break;
        case DownSizeItem::Kind::kFile:
          Remove(item.path, TKel::EntryKind::kFile);
          break;
        case DownSizeItem::Kind::kIniKey:
          // A Favorites.ini reached through a link is not the product's own.
          if (TKel::IsPlainFileBelow(prog_, item.path)) {
            try {
              TKel::DeleteIniKey(Full(item.path), item.section, item.key);
            } catch (...) {
              Stayed(item.path);
            }
          }
          break;
      }
    }
  }

  void DeletePdoWithoutDrivers() {
    for (std::string_view driver : kPdoDrivers) {
      if (Exists(std::string(driver))) return;
    }
    Remove(std::string(kPdoFile), TKel::EntryKind::kFile);
  }

  void DeleteLibrariesNoLongerNeeded(const std::set<std::string>& inUseBefore) {
    const std::set<std::string> inUseNow = ProductLibrariesInUse(prog_);
    for (const std::string& name : LibrariesNoLongerNeeded(inUseBefore, inUseNow)) {
      Remove(std::string(kProductLibDir) + "/" + name, TKel::EntryKind::kFile);
    }
  }

  // PHP would report every extension whose file is gone at each start; its
  // lines in the template are turned into comments.
  void DisableGoneExtensions() {
    const std::string ini(kPhpIniTemplate);
    if (removed_.empty() || !TKel::IsPlainFileBelow(prog_, ini)) return;
    const std::string text = TKel::ReadFileText(Full(ini));
    const std::string mended =
        DisableExtensionLines(text, [this](const std::string& value) { return Gone(value); });
    if (mended != text) TKel::WriteFileText(Full(ini), mended);
  }

 private:
  std::string Full(const std::string& relative) const { return prog_ + "/" + relative; }
  bool Exists(const std::string& relative) const {
    return TKel::FileExists(Full(relative)) || TKel::DirectoryExists(Full(relative));
  }

  void Remove(const std::string& relative, TKel::EntryKind kind) {
    const bool was = Exists(relative);
    const bool gone = TKel::RemoveBelow(prog_, relative, kind);
    if (gone && was) removed_.push_back(relative);
    // What lies behind a link is not the product's to delete and was never
    // going; only the program folder's own entries count as left.
    if (!gone && OwnEntry(relative)) Stayed(relative);
  }

  // True when `relative` names an entry of the program folder reached
  // without passing through a link (the entry itself may be one).
  bool OwnEntry(const std::string& relative) const {
    std::string path = prog_;
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = relative.find('/', start);
      path += "/" + relative.substr(start, slash == std::string::npos ? slash : slash - start);
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) return false;
      if (slash == std::string::npos) return true;
      if (S_ISLNK(st.st_mode)) return false;
      start = slash + 1;
    }
  }

  void Stayed(const std::string& relative) {
    if (std::find(stayed_.begin(), stayed_.end(), relative) == stayed_.end()) {
      stayed_.push_back(relative);
    }
  }

  // True when PHP would find none of the files an extension line names, and
  // one of them is something this run deleted (a file, or inside a folder).
  bool Gone(const std::string& value) const {
    bool deletedHere = false;
    for (const std::string& candidate : ExtensionFileCandidates(value)) {
      const std::string rel = Relative(candidate);
      if (rel.empty()) {
        if (TKel::FileExists(candidate)) return false;
        continue;
      }
      if (Exists(rel)) return false;
      for (const std::string& r : removed_) {
        deletedHere |= rel == r || rel.rfind(r + "/", 0) == 0;
      }
    }
    return deletedHere;
  }

  // The candidate as a path relative to the program folder, or empty when it
  // lies outside. Bare and relative values are taken in the extension
  // folder, as PHP takes them.
  std::string Relative(const std::string& candidate) const {
    const std::string normal = LexicallyNormalPath(
        candidate.front() == '/' ? candidate
                                 : prog_ + "/" + std::string(kPhpExtDir) + "/" + candidate);
    const std::string root = prog_ + "/";
    return normal.rfind(root, 0) == 0 ? normal.substr(root.size()) : std::string();
  }

  std::string prog_;
  std::vector<std::string> removed_;  // relative paths of what this run deleted
  std::vector<std::string> stayed_;   // and of what it could not delete
};

// Each step runs under its own trap: an error ends that step only.
template <typename F>
void IgnoringErrors(F&& step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

std::vector<std::string> DeleteDownSizeComponents(
    const std::string& programDir, const std::array<bool, kDownSizeComponents>& requests) {
  // Paths below are compared as text with the normal form of the folder.
  std::string prog = LexicallyNormalPath(programDir);
  Worker worker(prog);
  std::set<std::string> librariesInUse;
  IgnoringErrors([&] { librariesInUse = ProductLibrariesInUse(prog); });
  const auto& rows = DownSizeComponents();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (requests[i]) IgnoringErrors([&] { worker.DeleteRow(rows[i]); });
  }
  IgnoringErrors([&] { worker.DeletePdoWithoutDrivers(); });
  IgnoringErrors([&] { worker.DeleteLibrariesNoLongerNeeded(librariesInUse); });
  IgnoringErrors([&] { worker.DisableGoneExtensions(); });
  return worker.stayed();
}

std::string DownSizeLeftoverMessage(const std::vector<std::string>& stayed) {
  std::string text =
      "Down Size could not delete everything you chose. Still in the program folder:";
  for (const std::string& path : stayed) text += "\n" + path;
  return text;
}

}  // namespace sitebox
