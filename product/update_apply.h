// Putting a verified update in place of the program folder, beside it: the
// archive is unpacked into a staging folder next to the program folder (the
// same parent, so that every later step is a rename on one file system),
// the folders are exchanged while no process of the product runs, the new
// version starts on trial, and the old folder stays until the new one has
// shown its first page. Every step is written to a journal first, so that a
// process killed at any moment leaves a folder that the next start finishes
// or takes back to one whole version with its data.
//
// Program folder P = /home/u/Apps/Demo; staging S = /home/u/Apps/.Demo.update:
//   S/download.part   the download in progress (the window's)
//   S/archive.tar.gz  the verified download (the window's)
//   S/next/           the unpacked new version, then (after the swap) nothing
//   S/previous/       the old version after the swap
//   S/data.before/    a copy of the data, when the new database server
//                     upgrades it on its first start
//   S/journal         the state: written to a temporary file, synced, renamed
//   S/lock            held (flock) by the worker while it applies
//
// `data` is never part of the swap: it moves from the old folder into the
// new one by one rename. The per-user data folder is not touched.
#pragma once

#include <cstdint>
#include <string>

namespace sitebox::product {

// S for a program folder (with or without a trailing '/').
std::string UpdateStagingDir(const std::string& programDir);

// Why this user cannot have the program folder replaced, in Chinese: it is
// installed for everyone (owned by another user, root), on a read-only
// medium, its parent or itself not writable, or a mount point of its own;
// empty when it can.
std::string UpdateBlockedReason(const std::string& programDir);

// Unpacks the verified archive at `archivePath` into S/next with the system's
// tar: the archive's one top folder's contents, which must hold the program's
// executables (the program folder's own top-level programs) and no `data`.
// Raises Exception with the reason in Chinese (a full disk, a refused
// archive, tar's own words) and then leaves in S nothing but what was there
// before (S/next of an earlier staging is replaced in any case).
void StageUpdate(const std::string& programDir, const std::string& archivePath);

// The journal's states.
enum class UpdateState {
  kNone,         // no journal: nothing of P has been touched
  kSwapping,     // the folders are being exchanged
  kTrial,        // P is the new version; it has not shown its first page yet
  kConfirmed,    // the new version showed its first page: S is only leftovers
  kRollingBack,  // the old version is being put back
};
UpdateState ReadUpdateState(const std::string& programDir);

// Held by the update worker for its whole run (S/lock), so that a launcher's
// recovery leaves its folders alone. `Held()` is false when another process
// holds it or S cannot be opened.
class UpdateWorkerLock {
 public:
  explicit UpdateWorkerLock(const std::string& programDir);
  ~UpdateWorkerLock();
  UpdateWorkerLock(const UpdateWorkerLock&) = delete;
  UpdateWorkerLock& operator=(const UpdateWorkerLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The swap, once no process of the product runs: copies into S/next what
// lies at the top of P and the update does not carry (a README.txt, a file
// of the user's; `data` aside), moves P/data into S/next,
// exchanges P and S/next (renameat2 with RENAME_EXCHANGE; where the file
// system refuses it, two renames), names the old folder S/previous, copies
// the data to S/data.before when the new database server is newer than the
// data (DataNeedsDatabaseUpgrade), and writes the journal's `trial`. Raises
// Exception with the reason in Chinese after putting everything back.
void SwapInUpdate(const std::string& programDir);

// Puts the old version back whatever state the journal tells (the data
// from S/data.before when there is one, since the trial may have upgraded
// it), then removes S. Raises Exception (in Chinese) only when the old
// folder cannot be found or moved; P is then whatever it was.
void RollBackUpdate(const std::string& programDir);

// The trial's first page was shown: the journal says `confirmed`, unless a
// roll-back has begun (the worker gave up on the trial), which it does not
// disturb. Nothing happens without a journal in `trial`.
void ConfirmUpdate(const std::string& programDir);

// After the confirmation: removes S (the old version, the data's copy).
void FinishUpdate(const std::string& programDir);

// The trial's own word on why it ends without confirming (the database
// upgrade failed), in Chinese, for the worker to tell the user; the trial
// launcher writes it, the worker reads it (empty when none was written).
void NoteTrialFailure(const std::string& programDir, const std::string& reason);
std::string TrialFailure(const std::string& programDir);

// What a launcher's start finds and does, under the instance lock, before
// the servers: nothing (no S, or a staging never applied, which it removes);
// a worker applying (kWorkerBusy, nothing touched); an update confirmed but
// not cleaned up (kCompleted: S removed); an update cut in its swap, or a
// trial whose worker is gone (kRolledBack: the old version back with its
// data, `*told` saying so in Chinese).
enum class UpdateRecovery { kNothing, kRolledBack, kCompleted, kWorkerBusy };
UpdateRecovery RecoverUpdate(const std::string& programDir, std::string* told);

// Whether the database server the folder carries (bin/mysql/bin/mysqld
// --version) is newer than the one that last upgraded its data
// (data/mysql_upgrade_info, core/update_feed.h's rule).
bool DataNeedsDatabaseUpgrade(const std::string& programDir);

// Test seam: called at each moment of the swap and the roll-back with the
// moment's name, after that step's change is on disk; a test ends the
// process there to cut the update at that moment. Null: nothing is called.
using UpdateMomentHook = void (*)(const char* moment);
void SetUpdateMomentHookForTests(UpdateMomentHook hook);
// Test seam: makes the swap take its two-rename path, as on a file system
// without RENAME_EXCHANGE.
void RefuseRenameExchangeForTests(bool refuse);

}  // namespace sitebox::product
