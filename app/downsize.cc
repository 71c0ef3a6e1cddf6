// The down-size worker: started by the launcher's tray command with the
// user's choice, it waits until no other process of this executable runs,
// deletes the chosen components from the program folder, and starts the
// launcher again. It reports nothing: whatever cannot be deleted stays, and
// the worker goes on with the next row.
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "KelClass.h"
#include "downsize.h"
#include "modes.h"
#include "product_libs.h"

namespace sitebox::app {

namespace {

// The pause between looks at the process list while the launcher shuts down
// (its servers first, which may take seconds), and the settling pauses
// between the steps: short enough not to be noticed, long enough not to
// spin.
constexpr std::chrono::milliseconds kPoll{60};

class Worker {
 public:
  explicit Worker(std::string programDir) : prog_(std::move(programDir)) {}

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
            TKel::DeleteIniKey(Full(item.path), item.section, item.key);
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
    if (TKel::RemoveBelow(prog_, relative, kind) && was) removed_.push_back(relative);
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
    std::string path = candidate.front() == '/'
                           ? candidate
                           : prog_ + "/" + std::string(kPhpExtDir) + "/" + candidate;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t slash = path.find('/', start);
      if (slash == std::string::npos) slash = path.size();
      const std::string part = path.substr(start, slash - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = slash + 1;
    }
    std::string normal;
    for (const auto& p : parts) normal += "/" + p;
    const std::string root = prog_ + "/";
    return normal.rfind(root, 0) == 0 ? normal.substr(root.size()) : std::string();
  }

  std::string prog_;
  std::vector<std::string> removed_;  // relative paths of what this run deleted
};

// Each step runs under its own trap: an error ends that step only.
template <typename F>
void Guarded(F&& step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void RunDownSize(const std::vector<std::string>& args) {
  const std::string exe = TKel::GetExeFile();
  // The launcher and its splash, and any copy started meanwhile, must be gone
  // before a file is touched: their servers hold the files we delete. There
  // is no time limit; the launcher's shut-down ends its servers first.
  while (TKel::FindProcessesByPath(exe).size() >= 2) std::this_thread::sleep_for(kPoll);
  std::this_thread::sleep_for(kPoll);

  Worker worker(TKel::GetExeDir());
  std::set<std::string> librariesInUse;
  Guarded([&] { librariesInUse = ProductLibrariesInUse(TKel::GetExeDir()); });
  const auto requests = DownSizeRequests(args);
  const auto& rows = DownSizeComponents();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (requests[i]) Guarded([&] { worker.DeleteRow(rows[i]); });
  }
  std::this_thread::sleep_for(kPoll);

  Guarded([&] { worker.DeletePdoWithoutDrivers(); });
  Guarded([&] { worker.DeleteLibrariesNoLongerNeeded(librariesInUse); });
  Guarded([&] { worker.DisableGoneExtensions(); });

  TKel::RunProcess(exe, "", SW_SHOWNORMAL);
}

}  // namespace sitebox::app
