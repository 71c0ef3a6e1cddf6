// The rebranded product's folder: the copy of the executable, patched by the
// product's own resource tools, the CD's autorun files, and copies of bin,
// data and www. No window is involved, so the window's thread can run the
// build on a worker thread and show its progress meanwhile.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "brand_rules.h"

namespace sitebox {

// How far a build is, in bytes of files, shared between the thread that
// copies and the thread that shows it.
struct CopyProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};
  double Fraction() const {
    const std::uint64_t t = total.load();
    // The total is told while the copies run; they may be ahead of it.
    return t == 0 ? 0.0 : std::min(1.0, static_cast<double>(done.load()) / static_cast<double>(t));
  }
};

// Copies folder trees as the rebranded product needs them: file modes kept,
// a symbolic link copied as the link it is (never followed, so nothing from
// outside the tree comes along), a destination entry replaced rather than
// written through (an old link there is removed, not followed), and an
// excluded folder (the output folder, which may lie inside a source) never
// copied into itself. FIFOs, sockets and devices are no part of a product and are left
// out. A failure (an entry that cannot be read, a file or folder that cannot
// be made) does not stop the copy: it is noted, and Failures() lists them.
class TreeCopy {
 public:
  explicit TreeCopy(CopyProgress* progress = nullptr) : progress_(progress) {}
  // The bytes of the regular files at or below `path`, links not followed.
  static std::uint64_t MeasureTree(const std::string& path);
  // The folder that no copy descends into, wherever it is met.
  void Exclude(const std::string& folder);
  // Copies `from` into the folder `into` under its own name.
  void CopyInto(const std::string& from, const std::string& into);
  // Copies what the folder `from` holds (every entry, dot files too) into the
  // folder `to`, which is created when missing.
  void CopyContents(const std::string& from, const std::string& to);
  // What could not be copied, in the order met: each a quoted path (the
  // source that could not be read, or the destination that could not be
  // made) and the reason.
  const std::vector<std::string>& Failures() const { return failures_; }

 private:
  bool Folder(const std::string& to);
  void CopyEntry(const std::string& from, const std::string& to);
  void CopyFile(const std::string& from, const std::string& to, unsigned mode);
  void Fail(const std::string& path, int error);

  CopyProgress* progress_;
  // The excluded folder, by device and inode.
  std::uint64_t excludedDev_ = 0, excludedIno_ = 0;
  bool excluded_ = false;
  std::vector<std::string> failures_;
};

// What a build needs to know besides the dialog's values.
struct RebrandInputs {
  BrandValues values;
  std::string exeFile;     // the running executable: copied, and run as the patching tools
  std::string programDir;  // its folder, with a trailing '/'
  std::string brandFile;   // the saved Brand.ini, the copy's built-in configuration
  std::string workDir;     // where CD.ico is written
  std::string documentsDir;
};

// The default output folder, "$Output$" in the documents folder, created when
// missing. Raises "Cannot create folder \"%s\". %s".
std::string GetDefaultOutputDir(const std::string& documentsDir);
// CD.ico in the work folder, written afresh from the executable's RES_CD.
// Raises as TKel::ExtractResourceToFile does.
std::string ExtractCdIcon(const std::string& exeFile, const std::string& workDir);

// Writes the rebranded product: the output folder chosen (or the default),
// which may not be the program folder, lie inside its bin, data or www, or
// contain it (OutputFolderRefusal; raised before anything is written); the executable copied to
// runme there (never by replacing the file, so a runme that still runs makes this step fail:
// "Cannot create file \"%s\". Text file busy", and nothing else is written). Then two sequences run
// side by side: the splash, icon and configuration tools on runme one after another, then
// autorun.inf and autorun.sh; and bin, the database folders, the site and LICENSES (when the
// program folder has one) copied, each made writable. Returns the output folder. A copy that
// fails and a tool that fails (it ends with another exit code than 0) stop nothing; once both
// sequences have ended, one error lists every path not copied and every tool that failed, by its
// name ("/splash"). Any
// other failure stops its own sequence and is raised once both have ended,
// with those lists when there are any. What was written stays.
std::string BuildRebrandedFolder(const RebrandInputs& in, CopyProgress& progress);

}  // namespace sitebox
