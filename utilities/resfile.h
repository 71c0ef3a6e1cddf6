// The resources of an executable file on disk: reading its bundle and
// rewriting the file with a changed one. The byte layout is in resbundle.h.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "resbundle.h"

namespace sitebox::res {

enum class ReadStatus {
  kOk,
  kIoError,   // the file cannot be opened or read, or is no regular file; errno tells why
  kNoBundle,  // no bundle at the end: not an executable of ours
  kDamaged,   // a bundle whose footer, checksum or body does not add up
};

// Reads the resources that the file at `path` carries. With kOk `out` holds
// them; otherwise `out` is empty and errno is set (ENOEXEC for kNoBundle,
// EBADMSG for kDamaged).
ReadStatus ReadResources(const std::string& path, ResourceSet& out);

// The RCDATA resource `name` (any language, letter case ignored) of the file.
std::optional<std::string> LoadDataResourceFrom(const std::string& path, const std::string& name);
// The resource with this type and name (any language: the first in stored
// order) of the file; nullopt when the file has no sound bundle or the
// bundle no such resource. The bundle is checked whole at the first read of
// a file; later reads of the same file, unchanged (the same file, size,
// times and footer), read only the resource's bytes.
std::optional<std::string> LoadResourceFrom(const std::string& path, std::uint16_t type,
                                            const ResName& name);

// A resource update of one executable file: Begin reads the file, the caller
// changes Resources(), Commit writes the result. Dropping the object without
// Commit discards the update, and the file was never touched.
//
// Commit writes the whole new file (the old ELF image, then the new bundle)
// to a temporary file in the target's folder, flushes it to disk, gives it the
// target's mode bits and owner, and renames it over the target, then flushes
// the folder. A rename is atomic, so any failure or crash before it leaves the
// target byte-identical; at worst a hidden temporary file ".NAME.XXXXXX"
// remains beside it. The flushes add what the rename alone cannot: after a
// power loss the file is still the old or the new one, never an empty or
// partly written one under its name (SetUnflushedTarget has the exception).
class PendingUpdate {
 public:
  PendingUpdate() = default;
  ~PendingUpdate();
  PendingUpdate(const PendingUpdate&) = delete;
  PendingUpdate& operator=(const PendingUpdate&) = delete;

  // False, with errno set, when the file cannot be opened and read, is not an
  // ELF executable (ENOEXEC), or carries a damaged bundle (EBADMSG). An ELF
  // file without a bundle starts with no resources.
  bool Begin(const std::string& exeFile);
  ResourceSet& Resources() { return set_; }
  // False, with errno set, when the new file cannot be written or renamed.
  bool Commit();

 private:
  int fd_ = -1;
  std::string realPath_;
  std::uint64_t imageSize_ = 0;
  struct stat st_ {};
  ResourceSet set_;
};

// Updates of the file at `path` (made absolute and links resolved, here and
// now; empty for none) skip both flushes: still written aside and renamed
// over, so a failed or interrupted tool leaves the old file whole, but not
// made durable one by one. This is for the copy a rebrand build has just
// created in its output folder and hands to its tools (kUnflushedTargetEnvVar):
// nothing of that folder is flushed (the copies of bin, data and www, like any
// plain copy, go to disk when the system writes them back), and the file's
// first version was an unflushed copy too, so a power loss during the build
// or soon after loses the build as a whole however this one file is written,
// and the author builds again. Flushing it at each of the three tools only
// cost time (tens of milliseconds each, for the whole executable). A file
// the tools are run on by hand, which may be the only copy of a product,
// keeps both flushes.
void SetUnflushedTarget(const std::string& path);

// Tests use this to stand for a crash: it runs after the temporary file is
// complete on disk and before it is renamed over the target.
void SetCommitHookForTesting(void (*hook)());

}  // namespace sitebox::res
