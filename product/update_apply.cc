#include "update_apply.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "KelClass.h"
#include "errors.h"
#include "shell_texts.h"
#include "tool_run.h"
#include "update_feed.h"

namespace sitebox::product {

namespace {

UpdateMomentHook g_hook = nullptr;
bool g_refuseExchange = false;

void Moment(const char* name) {
  if (g_hook != nullptr) g_hook(name);
}

std::string Trimmed(const std::string& dir) {
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::uint64_t InodeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_ino);
}

// Makes a rename or a new file permanent: the folder that holds the entry
// is synced.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

std::string Reason(int err) {
  return std::strerror(err);
}

void Rename(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    throw Exception(UpdateFailureText(update_text::kSwapFailed,
                                      "rename " + from + " → " + to + ": " + Reason(err)));
  }
  SyncFolder(ParentOf(from));
  if (ParentOf(from) != ParentOf(to)) SyncFolder(ParentOf(to));
}

// Exchanges two entries of one file system in one step; false (errno set)
// when the file system cannot (EINVAL, ENOSYS) or another reason stops it.
bool Exchange(const std::string& a, const std::string& b) {
  if (g_refuseExchange) {
    errno = EINVAL;
    return false;
  }
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return false;
  SyncFolder(ParentOf(a));
  if (ParentOf(a) != ParentOf(b)) SyncFolder(ParentOf(b));
  return true;
}

// ---- the journal ------------------------------------------------------

struct Journal {
  UpdateState state = UpdateState::kNone;
  std::uint64_t oldIno = 0;  // the program folder before the swap
  std::uint64_t newIno = 0;  // S/next, the new version
  bool dataBefore = false;   // S/data.before holds the data as it was before the trial
};

const char* StateWord(UpdateState s) {
  switch (s) {
    case UpdateState::kSwapping:
      return "swapping";
    case UpdateState::kTrial:
      return "trial";
    case UpdateState::kConfirmed:
      return "confirmed";
    case UpdateState::kRollingBack:
      return "rolling-back";
    case UpdateState::kNone:
      break;
  }
  return "none";
}

std::optional<Journal> ReadJournal(const std::string& staging) {
  const int fd = open((staging + "/journal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0 && text.size() < 4096;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  Journal j;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    const std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    const std::size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    const std::string key = line.substr(0, sp);
    const std::string value = line.substr(sp + 1);
    if (key == "state") {
      for (UpdateState s : {UpdateState::kSwapping, UpdateState::kTrial, UpdateState::kConfirmed,
                            UpdateState::kRollingBack}) {
        if (value == StateWord(s)) j.state = s;
      }
    } else if (key == "old") {
      j.oldIno = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "new") {
      j.newIno = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "data-before") {
      j.dataBefore = value == "1";
    }
  }
  return j;
}

// Written whole or not at all: a temporary file, synced, renamed over the
// journal, the folder synced.
void WriteJournal(const std::string& staging, const Journal& j) {
  const std::string text = std::string("state ") + StateWord(j.state) + "\nold " +
                           std::to_string(j.oldIno) + "\nnew " + std::to_string(j.newIno) +
                           "\ndata-before " + (j.dataBefore ? "1" : "0") + "\n";
  const std::string part = staging + "/journal.part";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw Exception(UpdateFailureText(update_text::kSwapFailed, part + ": " + Reason(errno)));
  }
  const bool written =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  const int err = errno;
  close(fd);
  if (!written) {
    unlink(part.c_str());
    throw Exception(UpdateFailureText(update_text::kSwapFailed, part + ": " + Reason(err)));
  }
  if (rename(part.c_str(), (staging + "/journal").c_str()) != 0) {
    const int e = errno;
    unlink(part.c_str());
    throw Exception(UpdateFailureText(update_text::kSwapFailed, part + ": " + Reason(e)));
  }
  SyncFolder(staging);
}

// The journal's read-modify-write is one step between the worker and the
// trial's confirmation (S/journal.lock), so that a confirmation never lands
// on a roll-back the worker has begun.
class JournalLock {
 public:
  explicit JournalLock(const std::string& staging) {
    fd_ = open((staging + "/journal.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~JournalLock() {
    if (fd_ >= 0) close(fd_);
  }
  JournalLock(const JournalLock&) = delete;
  JournalLock& operator=(const JournalLock&) = delete;

 private:
  int fd_ = -1;
};

// ---- staging ----------------------------------------------------------

// The program folder's own programs: the regular files at its top that are
// executable. The new folder must have each, or the product would not start.
std::vector<std::string> TopLevelPrograms(const std::string& folder) {
  std::vector<std::string> programs;
  for (const std::string& name : TKel::FolderNames(folder)) {
    struct stat st {};
    if (lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & S_IXUSR) != 0) {
      programs.push_back(name);
    }
  }
  return programs;
}

// Removes S when it holds nothing any more but the locks.
void RemoveStagingIfEmpty(const std::string& staging) {
  for (const std::string& name : TKel::FolderNames(staging)) {
    if (name != "lock" && name != "journal.lock") return;
  }
  TKel::RemoveFolder(staging);
}

// ---- the swap and its undoing -------------------------------------------

struct Places {
  std::string program, staging, next, previous, discarded;
};

Places PlacesOf(const std::string& programDir) {
  Places p;
  p.program = Trimmed(programDir);
  p.staging = UpdateStagingDir(p.program);
  p.next = p.staging + "/next";
  p.previous = p.staging + "/previous";
  p.discarded = p.staging + "/discarded";
  return p;
}

// Where the folder with inode `ino` is among the places a swap moves it to;
// empty when none.
std::string FindFolder(const Places& p, std::uint64_t ino) {
  if (ino == 0) return {};
  for (const std::string* where : {&p.program, &p.next, &p.previous, &p.discarded}) {
    if (IsFolder(*where) && InodeOf(*where) == ino) return *where;
  }
  return {};
}

// Marks the journal `rolling-back`. A full disk may refuse even that: the
// journal then still says what was moved, and the roll-back goes on, since
// every state but `confirmed` is rolled back anyway.
void MarkRollingBack(const std::string& staging, Journal& j) {
  if (j.state == UpdateState::kRollingBack) return;
  j.state = UpdateState::kRollingBack;
  try {
    WriteJournal(staging, j);
  } catch (const Exception&) {
  }
  Moment("rollback-begun");
}

void DoRollBack(const Places& p, Journal j) {
  MarkRollingBack(p.staging, j);
  const std::string old = FindFolder(p, j.oldIno);
  if (old.empty()) {
    throw Exception(UpdateFailureText(update_text::kSwapFailed,
                                      "the previous version's folder is not in " + p.staging));
  }
  if (old != p.program) {
    if (Exists(p.program)) {
      // The new version goes where the old one was, in one step where the
      // file system can, else by two renames through S/discarded.
      if (!Exchange(p.program, old)) {
        Rename(p.program, p.discarded);
        Moment("rollback-new-moved");
        Rename(old, p.program);
      }
    } else {
      Rename(old, p.program);
    }
    Moment("rollback-old-back");
  }
  // The data into the old folder again, wherever the cut left it.
  if (!Exists(p.program + "/data")) {
    for (const std::string* where : {&p.next, &p.previous, &p.discarded}) {
      if (IsFolder(*where + "/data")) {
        Rename(*where + "/data", p.program + "/data");
        Moment("rollback-data-back");
        break;
      }
    }
  }
  // The trial may have upgraded the data: the copy from before it is the
  // data the old server can read.
  const std::string before = p.staging + "/data.before";
  if (j.dataBefore && IsFolder(before)) {
    if (Exists(p.program + "/data")) {
      Rename(p.program + "/data", p.staging + "/data.upgraded");
      Moment("rollback-upgraded-data-moved");
    }
    Rename(before, p.program + "/data");
    Moment("rollback-data-restored");
  }
  unlink((p.staging + "/journal").c_str());
  SyncFolder(p.staging);
  Moment("rollback-journal-gone");
  TKel::RemoveFolder(p.staging);
}

// Copies P/data to S/data.before: the copy is made under another name and
// renamed when whole, so a cut copy never counts.
void CopyDataBefore(const Places& p) {
  const std::string part = p.staging + "/data.before.part";
  TKel::RemoveFolder(part);
  if (mkdir(part.c_str(), 0700) != 0 || !TKel::CopyFolder(p.program + "/data", part)) {
    const int err = errno;
    TKel::RemoveFolder(part);
    throw Exception(
        UpdateFailureText(update_text::kSwapFailed, "copy of the data: " + Reason(err)));
  }
  Rename(part + "/data", p.staging + "/data.before");
  TKel::RemoveFolder(part);
  Moment("data-copied");
}

// Copies into S/next what lies at the top of the program folder and the
// update does not carry (the note a .tar.gz put beside the program, a file
// of the user's), `data` aside, which moves by itself. Copied, not moved:
// the old folder stays whole for a roll-back, and a cut copy lies only in
// S/next, which a start without a journal removes with the rest of S.
void CopyWhatTheUpdateLacks(const Places& p) {
  for (const std::string& name : TKel::FolderNames(p.program)) {
    if (name == "data" || Exists(p.next + "/" + name)) continue;
    if (!TKel::CopyFolder(p.program + "/" + name, p.next)) {
      const int err = errno;
      throw Exception(UpdateFailureText(update_text::kSwapFailed,
                                        "copy of " + p.program + "/" + name + ": " + Reason(err)));
    }
  }
  SyncFolder(p.next);
  Moment("kept-files-copied");
}

}  // namespace

void SetUpdateMomentHookForTests(UpdateMomentHook hook) {
  g_hook = hook;
}

void RefuseRenameExchangeForTests(bool refuse) {
  g_refuseExchange = refuse;
}

std::string UpdateStagingDir(const std::string& programDir) {
  const std::string p = Trimmed(programDir);
  return ParentOf(p) + "/." + p.substr(p.rfind('/') + 1) + ".update";
}

std::string UpdateBlockedReason(const std::string& programDir) {
  const std::string p = Trimmed(programDir);
  struct stat st {};
  if (stat(p.c_str(), &st) != 0)
    return UpdateFailureText(update_text::kFolderNotWritable, Reason(errno));
  if (st.st_uid != geteuid() && (st.st_uid == 0 || geteuid() != 0)) {
    return std::string(update_text::kInstalledForEveryone);
  }
  struct statvfs vfs {};
  if (statvfs(p.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) {
    return std::string(update_text::kReadOnly);
  }
  const std::string parent = ParentOf(p);
  struct stat pst {};
  if (stat(parent.c_str(), &pst) != 0 || pst.st_dev != st.st_dev) {
    return std::string(update_text::kMountPoint);
  }
  if (access(parent.c_str(), W_OK) != 0) return std::string(update_text::kParentNotWritable);
  if (access(p.c_str(), W_OK) != 0) return std::string(update_text::kFolderNotWritable);
  return {};
}

void StageUpdate(const std::string& programDir, const std::string& archivePath) {
  const Places p = PlacesOf(programDir);
  if (mkdir(p.staging.c_str(), 0700) != 0 && errno != EEXIST) {
    throw Exception(
        UpdateFailureText(update_text::kUnpackFailed, p.staging + ": " + Reason(errno)));
  }
  const std::string unpack = p.staging + "/unpack";
  TKel::RemoveFolder(p.next);
  TKel::RemoveFolder(unpack);
  if (mkdir(unpack.c_str(), 0700) != 0) {
    throw Exception(UpdateFailureText(update_text::kUnpackFailed, unpack + ": " + Reason(errno)));
  }
  // Whatever goes wrong from here, S keeps only what it had.
  struct Cleanup {
    const Places& p;
    std::string unpack;
    bool done = false;
    ~Cleanup() {
      if (done) return;
      TKel::RemoveFolder(unpack);
      TKel::RemoveFolder(p.next);
      RemoveStagingIfEmpty(p.staging);
    }
  } cleanup{p, unpack};

  // GNU tar itself keeps every member inside the folder it unpacks into (it
  // refuses ".." and strips a leading "/"); what lands there is checked
  // after, which costs no second pass over the archive.
  const ToolResult tar = RunTool({"tar", "-xzf", archivePath, "-C", unpack, "--no-same-owner",
                                  "--no-overwrite-dir", "--warning=no-timestamp"});
  if (tar.status != 0) {
    struct statvfs vfs {};
    const bool full = tar.said.find("No space left on device") != std::string::npos ||
                      tar.said.find("Disk quota exceeded") != std::string::npos ||
                      (statvfs(p.staging.c_str(), &vfs) == 0 && vfs.f_bavail == 0);
    throw Exception(UpdateFailureText(full ? update_text::kDiskFull : update_text::kUnpackFailed,
                                      tar.said.substr(0, 600)));
  }
  const std::vector<std::string> top = TKel::FolderNames(unpack);
  if (top.size() != 1 || !IsFolder(unpack + "/" + top[0])) {
    throw Exception(std::string(update_text::kBadArchive));
  }
  const std::string folder = unpack + "/" + top[0];
  if (Exists(folder + "/data")) throw Exception(std::string(update_text::kBadArchive));
  for (const std::string& program : TopLevelPrograms(p.program)) {
    struct stat st {};
    const std::string path = folder + "/" + program;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
      throw Exception(UpdateFailureText(update_text::kNoProgram, program));
    }
  }
  // The new folder gets the old one's mode: it takes its place.
  struct stat pst {};
  if (stat(p.program.c_str(), &pst) == 0) chmod(folder.c_str(), pst.st_mode & 07777);
  if (rename(folder.c_str(), p.next.c_str()) != 0) {
    throw Exception(UpdateFailureText(update_text::kUnpackFailed, p.next + ": " + Reason(errno)));
  }
  rmdir(unpack.c_str());
  SyncFolder(p.staging);
  cleanup.done = true;
}

UpdateState ReadUpdateState(const std::string& programDir) {
  const std::optional<Journal> j = ReadJournal(UpdateStagingDir(programDir));
  return j ? j->state : UpdateState::kNone;
}

UpdateWorkerLock::UpdateWorkerLock(const std::string& programDir) {
  const std::string staging = UpdateStagingDir(programDir);
  const int fd = open((staging + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return;
  }
  fd_ = fd;
}

UpdateWorkerLock::~UpdateWorkerLock() {
  if (fd_ >= 0) close(fd_);
}

bool DataNeedsDatabaseUpgrade(const std::string& programDir) {
  const std::string p = Trimmed(programDir);
  const std::string info = p + "/data/mysql_upgrade_info";
  const std::string mysqld = p + "/bin/mysql/bin/mysqld";
  if (!TKel::FileExists(info) || access(mysqld.c_str(), X_OK) != 0) return false;
  const ToolResult version = RunTool({mysqld, "--no-defaults", "--version"});
  if (version.status != 0) return false;
  return DatabaseNeedsUpgrade(version.said, TKel::ReadFileText(info));
}

void SwapInUpdate(const std::string& programDir) {
  const Places p = PlacesOf(programDir);
  if (!IsFolder(p.next)) {
    throw Exception(UpdateFailureText(update_text::kSwapFailed, p.next + ": " + Reason(ENOENT)));
  }
  CopyWhatTheUpdateLacks(p);
  Journal j;
  j.state = UpdateState::kSwapping;
  j.oldIno = InodeOf(p.program);
  j.newIno = InodeOf(p.next);
  {
    JournalLock lock(p.staging);
    WriteJournal(p.staging, j);
  }
  Moment("journal-swapping");
  try {
    if (Exists(p.program + "/data")) {
      Rename(p.program + "/data", p.next + "/data");
      Moment("data-moved");
    }
    if (Exchange(p.program, p.next)) {
      Moment("exchanged");
      Rename(p.next, p.previous);
    } else {
      Rename(p.program, p.previous);
      Moment("old-moved");
      Rename(p.next, p.program);
    }
    Moment("previous-named");
    j.dataBefore = DataNeedsDatabaseUpgrade(p.program);
    if (j.dataBefore) CopyDataBefore(p);
    j.state = UpdateState::kTrial;
    JournalLock lock(p.staging);
    WriteJournal(p.staging, j);
  } catch (const Exception&) {
    try {
      JournalLock lock(p.staging);
      if (const std::optional<Journal> now = ReadJournal(p.staging)) DoRollBack(p, *now);
    } catch (const Exception&) {
    }
    throw;
  }
  Moment("trial");
}

void RollBackUpdate(const std::string& programDir) {
  const Places p = PlacesOf(programDir);
  std::optional<Journal> j;
  {
    JournalLock lock(p.staging);
    j = ReadJournal(p.staging);
    if (j) MarkRollingBack(p.staging, *j);
  }
  if (!j) {
    // Nothing was moved: only the staging goes.
    TKel::RemoveFolder(p.staging);
    return;
  }
  DoRollBack(p, *j);
}

void ConfirmUpdate(const std::string& programDir) {
  const std::string staging = UpdateStagingDir(programDir);
  if (!IsFolder(staging)) return;
  JournalLock lock(staging);
  std::optional<Journal> j = ReadJournal(staging);
  if (!j || j->state != UpdateState::kTrial) return;
  j->state = UpdateState::kConfirmed;
  WriteJournal(staging, *j);
}

void NoteTrialFailure(const std::string& programDir, const std::string& reason) {
  const std::string staging = UpdateStagingDir(programDir);
  if (!IsFolder(staging)) return;
  try {
    TKel::WriteFileText(staging + "/trial-failure", reason);
  } catch (const std::exception&) {
    // The worker then tells the general reason.
  }
}

std::string TrialFailure(const std::string& programDir) {
  const std::string file = UpdateStagingDir(programDir) + "/trial-failure";
  if (!TKel::FileExists(file)) return {};
  try {
    return TKel::ReadFileText(file).substr(0, 4096);
  } catch (const std::exception&) {
    return {};
  }
}

void FinishUpdate(const std::string& programDir) {
  const Places p = PlacesOf(programDir);
  // The journal goes first: a removal cut half-way leaves a staging that the
  // next start sees without a journal and simply removes.
  unlink((p.staging + "/journal").c_str());
  SyncFolder(p.staging);
  // A process of the version that just ended may still be letting go of a
  // file in there as the removal walks the tree; the removal is tried again
  // for a few seconds, as the work folder's is at shut-down. What is left
  // after that, the next start removes: it has no journal.
  for (int attempt = 0; attempt < 50 && !TKel::RemoveFolder(p.staging); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

UpdateRecovery RecoverUpdate(const std::string& programDir, std::string* told) {
  const Places p = PlacesOf(programDir);
  if (!IsFolder(p.staging)) return UpdateRecovery::kNothing;
  UpdateWorkerLock worker(p.program);
  if (!worker.Held()) {
    // A staging we cannot even open a lock file in is not ours to clean.
    if (access(p.staging.c_str(), W_OK) != 0) return UpdateRecovery::kNothing;
    return UpdateRecovery::kWorkerBusy;
  }
  const std::optional<Journal> j = ReadJournal(p.staging);
  if (!j || j->state == UpdateState::kNone) {
    // Staged or downloading, never applied: the program folder is whole.
    TKel::RemoveFolder(p.staging);
    return UpdateRecovery::kNothing;
  }
  if (j->state == UpdateState::kConfirmed) {
    FinishUpdate(p.program);
    return UpdateRecovery::kCompleted;
  }
  {
    JournalLock lock(p.staging);
    DoRollBack(p, *j);
  }
  if (told != nullptr) *told = std::string(update_text::kRecoveredInterrupted);
  return UpdateRecovery::kRolledBack;
}

}  // namespace sitebox::product
