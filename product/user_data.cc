#include "user_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "KelClass.h"
#include "brand_rules.h"
#include "errors.h"

namespace sitebox {

namespace {

constexpr const char* kSeedingPrefix = "data.seeding-";

// The copy's files and folders reach the disc before the rename names the
// copy, so that a power loss right after it cannot leave the name on a
// database whose files are still only in memory.
void SyncTree(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    for (const std::string& name : TKel::FolderNames(path)) SyncTree(path + "/" + name);
  }
  fsync(fd);
  close(fd);
}

}  // namespace

void SeedUserData(const std::string& programDir, const std::string& userDir) {
  const std::string shipped = programDir + "data";
  const std::string target = userDir + "/data";
  if (TKel::DirectoryExists(target)) return;
  const auto fail = [&](int err) {
    return Exception("Cannot copy the product's data from \"" + shipped + "\" to \"" + target +
                     "\". " + std::strerror(err));
  };
  bool readable = false;
  TKel::FolderNames(shipped, &readable);
  if (!readable) throw fail(errno);
  // What an earlier start that was killed while seeding left. Only one
  // launcher of this user runs the product at a time, so none is in use.
  for (const std::string& name : TKel::FolderNames(userDir)) {
    if (name.rfind(kSeedingPrefix, 0) == 0) TKel::RemoveFolder(userDir + "/" + name);
  }
  const std::string seeding = userDir + "/" + kSeedingPrefix + std::to_string(getpid());
  if (mkdir(seeding.c_str(), 0700) != 0) throw fail(errno);
  int err = 0;
  for (const std::string& name : TKel::ListFolders(shipped)) {
    if (!TKel::CopyFolder(shipped + "/" + name, seeding) && err == 0) err = errno;
  }
  for (const std::string& file : DataEngineFiles(programDir, TKel::ListFiles(shipped))) {
    if (!TKel::CopyFolder(file, seeding) && err == 0) err = errno;
  }
  // A shipped folder is often read-only for everyone; the user's copy is
  // written by the user's own database server.
  if (err == 0 && !TKel::MakeWritable(seeding)) err = errno != 0 ? errno : EACCES;
  if (err == 0) {
    SyncTree(seeding);
    if (rename(seeding.c_str(), target.c_str()) != 0) err = errno;
  }
  if (err != 0) {
    TKel::RemoveFolder(seeding);
    throw fail(err);
  }
  SyncTree(userDir);
}

}  // namespace sitebox
