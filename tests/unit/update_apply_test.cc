#include "update_apply.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include "errors.h"
#include "test_support.h"

namespace sitebox::product {
namespace {

// A product folder as far as the swap cares: its program, a library, the
// version it is, and its data (rows, and the database server's note of the
// version that last upgraded them). The carried server is a script that
// says its version as mysqld does.
void MakeVersion(const std::string& dir, const std::string& version, bool withData,
                 const std::string& serverVersion = "10.11.6") {
  std::filesystem::create_directories(dir + "/lib");
  std::filesystem::create_directories(dir + "/bin/mysql/bin");
  test::WriteText(dir + "/sitebox", "#!/bin/sh\necho " + version + "\n");
  chmod((dir + "/sitebox").c_str(), 0755);
  test::WriteText(dir + "/lib/libsite.so", "library of " + version);
  test::WriteText(dir + "/VERSION", version);
  test::WriteText(dir + "/bin/mysql/bin/mysqld", "#!/bin/sh\necho \"$0  Ver " + serverVersion +
                                                     "-MariaDB for debian-linux-gnu on x86_64\"\n");
  chmod((dir + "/bin/mysql/bin/mysqld").c_str(), 0755);
  if (withData) {
    std::filesystem::create_directories(dir + "/data/site");
    test::WriteText(dir + "/data/site/rows.ibd", "the user's rows");
    test::WriteText(dir + "/data/mysql_upgrade_info", "10.11.6-MariaDB");
  }
}

// One whole version: every file of it and none of the other's.
std::string WholeVersion(const std::string& dir) {
  const std::string v = test::ReadText(dir + "/VERSION");
  if (test::ReadText(dir + "/lib/libsite.so") != "library of " + v) return "mixed";
  if (test::ReadText(dir + "/sitebox") != "#!/bin/sh\necho " + v + "\n") return "mixed";
  return v;
}

class UpdateApply : public test::Sandbox {
 protected:
  void SetUp() override {
    test::Sandbox::SetUp();
    program_ = Path("Apps/Demo");
    MakeVersion(program_, "1.0", true);
  }
  void TearDown() override {
    SetUpdateMomentHookForTests(nullptr);
    RefuseRenameExchangeForTests(false);
    test::Sandbox::TearDown();
  }
  // The archive /package writes: one top folder, no data.
  std::string MakeArchive(const std::string& version,
                          const std::string& serverVersion = "10.11.6") {
    const std::string src = Path("src-" + version);
    MakeVersion(src + "/demo-" + version, version, false, serverVersion);
    const std::string archive = Path("demo-" + version + "-update.tar.gz");
    EXPECT_EQ(test::Sh("tar -czf '" + archive + "' -C '" + src + "' demo-" + version), 0);
    return archive;
  }
  std::string Staging() const { return UpdateStagingDir(program_); }
  std::string program_;
};

TEST_F(UpdateApply, AStagedUpdateSwapsInWithTheDataAndIsKeptWhenConfirmed) {
  EXPECT_EQ(UpdateStagingDir(program_ + "/"), Path("Apps/.Demo.update"));
  EXPECT_EQ(UpdateBlockedReason(program_), "");
  // 1.0 -> 1.1 confirmed, by the exchange; then 1.1 -> 1.2 by two renames,
  // whose trial fails and is taken back.
  const struct {
    bool refuseExchange;
    const char* from;
    const char* to;
    bool confirmed;
  } rounds[] = {{false, "1.0", "1.1", true}, {true, "1.1", "1.2", false}};
  // Beside the program: the note a .tar.gz brought, a folder of the user's,
  // and a file the update carries too, whose new version wins.
  Put("Apps/Demo/README.txt", "the package's note");
  Put("Apps/Demo/notes/mine.txt", "the user's");
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.to);
    RefuseRenameExchangeForTests(r.refuseExchange);
    StageUpdate(program_, MakeArchive(r.to));
    EXPECT_EQ(WholeVersion(Staging() + "/next"), r.to);
    EXPECT_EQ(WholeVersion(program_), r.from);
    {
      UpdateWorkerLock worker(program_);
      ASSERT_TRUE(worker.Held());
      SwapInUpdate(program_);
      EXPECT_EQ(ReadUpdateState(program_), UpdateState::kTrial);
      EXPECT_EQ(WholeVersion(program_), r.to);
      EXPECT_EQ(test::ReadText(program_ + "/data/site/rows.ibd"), "the user's rows");
      EXPECT_EQ(WholeVersion(Staging() + "/previous"), r.from);
      // The same server: the data needs no copy.
      EXPECT_FALSE(std::filesystem::exists(Staging() + "/data.before"));
      // A start meanwhile leaves the worker's folders alone.
      EXPECT_EQ(RecoverUpdate(program_, nullptr), UpdateRecovery::kWorkerBusy);
      if (r.confirmed) {
        ConfirmUpdate(program_);
        EXPECT_EQ(ReadUpdateState(program_), UpdateState::kConfirmed);
        FinishUpdate(program_);
      } else {
        RollBackUpdate(program_);
      }
    }
    EXPECT_FALSE(std::filesystem::exists(Staging()));
    EXPECT_EQ(WholeVersion(program_), r.confirmed ? r.to : r.from);
    EXPECT_EQ(test::ReadText(program_ + "/data/site/rows.ibd"), "the user's rows");
    EXPECT_EQ(test::ReadText(program_ + "/README.txt"), "the package's note");
    EXPECT_EQ(test::ReadText(program_ + "/notes/mine.txt"), "the user's");
  }
}

TEST_F(UpdateApply, TheStagingRefusesArchivesThatAreNotAWholeProductAndLeavesNothing) {
  const struct {
    const char* what;
    std::string make;  // shell commands in the sandbox that make bad.tar.gz
    std::string said;
  } cases[] = {
      {"two top folders",
       "mkdir -p a/x b/y && cp -a src-1.1/demo-1.1/. a/x/ && tar -czf bad.tar.gz -C a x -C ../b y",
       "顶层"},
      {"a data folder",
       "cp -a src-1.1/demo-1.1 d && mkdir -p d/data && echo x > d/data/r && tar -czf bad.tar.gz d",
       "data"},
      {"no program", "mkdir -p e && echo 1 > e/VERSION && tar -czf bad.tar.gz e", "程序"},
      {"not an archive", "echo hello > bad.tar.gz", "解压"},
      {"a member outside the folder",
       "python3 -c \"import tarfile,io;t=tarfile.open('bad.tar.gz','w:gz');"
       "i=tarfile.TarInfo('../escaped');i.size=1;t.addfile(i,io.BytesIO(b'x'));t.close()\"",
       "解压"},
  };
  MakeArchive("1.1");
  std::filesystem::create_directories(Staging());
  Put("Apps/.Demo.update/archive.tar.gz", "kept");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(test::Sh("cd '" + dir_ + "' && rm -rf a b d e bad.tar.gz && " + c.make), 0);
    try {
      StageUpdate(program_, Path("bad.tar.gz"));
      ADD_FAILURE() << "staged";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(Staging())) {
      left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{"archive.tar.gz"}));
    EXPECT_FALSE(std::filesystem::exists(Path("escaped")));
    EXPECT_FALSE(std::filesystem::exists(Path("Apps/escaped")));
  }
  EXPECT_EQ(WholeVersion(program_), "1.0");
}

// Where the swap or its roll-back is cut: the moment's name, and the test
// ends the process there (as a kill would) in a forked child.
const char* g_cutAt = nullptr;
void CutHere(const char* moment) {
  if (g_cutAt != nullptr && std::string(moment) == g_cutAt) _exit(9);
}
std::vector<std::string>* g_seen = nullptr;
void Record(const char* moment) {
  if (g_seen != nullptr) g_seen->push_back(moment);
}

TEST_F(UpdateApply, AnUpdateCutAtAnyMomentComesBackAsOneWholeVersionWithItsData) {
  // A newer database server than the data: the swap copies the data, and
  // the trial (here the test) changes it as the server's upgrade would.
  const std::string archive = MakeArchive("1.1", "10.11.9");
  Put("Apps/Demo/README.txt", "the package's note");
  for (bool refuseExchange : {false, true}) {
    RefuseRenameExchangeForTests(refuseExchange);
    // The moments of a whole swap and of a whole roll-back after it.
    std::vector<std::string> moments;
    g_seen = &moments;
    SetUpdateMomentHookForTests(Record);
    StageUpdate(program_, archive);
    SwapInUpdate(program_);
    RollBackUpdate(program_);
    g_seen = nullptr;
    ASSERT_EQ(WholeVersion(program_), "1.0");
    for (const char* expected :
         {"kept-files-copied", "journal-swapping", "data-moved", "previous-named", "data-copied",
          "trial", "rollback-begun", "rollback-old-back", "rollback-data-restored"}) {
      EXPECT_NE(std::find(moments.begin(), moments.end(), expected), moments.end()) << expected;
    }
    moments.push_back("worker killed in the trial");
    for (const std::string& moment : moments) {
      SCOPED_TRACE(std::string(refuseExchange ? "two renames, " : "exchange, ") + moment);
      StageUpdate(program_, archive);
      SetUpdateMomentHookForTests(CutHere);
      g_cutAt = moment.c_str();
      const pid_t child = fork();
      if (child == 0) {
        try {
          SwapInUpdate(program_);
          // The trial's server upgrades the data, then the worker is gone.
          test::WriteText(program_ + "/data/site/rows.ibd", "rows in the new format");
          RollBackUpdate(program_);
        } catch (...) {
          _exit(3);
        }
        _exit(moment == "worker killed in the trial" ? 9 : 0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      g_cutAt = nullptr;
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 9);
      std::string told;
      const UpdateRecovery r = RecoverUpdate(program_, &told);
      EXPECT_TRUE(r == UpdateRecovery::kRolledBack || r == UpdateRecovery::kNothing);
      if (r == UpdateRecovery::kRolledBack) {
        EXPECT_NE(told, "");
      }
      EXPECT_EQ(WholeVersion(program_), "1.0");
      EXPECT_EQ(test::ReadText(program_ + "/data/site/rows.ibd"), "the user's rows");
      EXPECT_EQ(test::ReadText(program_ + "/data/mysql_upgrade_info"), "10.11.6-MariaDB");
      EXPECT_EQ(test::ReadText(program_ + "/README.txt"), "the package's note");
      EXPECT_FALSE(std::filesystem::exists(Staging()));
      // And the next start finds nothing to do.
      EXPECT_EQ(RecoverUpdate(program_, nullptr), UpdateRecovery::kNothing);
    }
  }
}

TEST_F(UpdateApply, AConfirmedTrialIsKeptEvenWhenItsWorkerWasKilled) {
  StageUpdate(program_, MakeArchive("1.1"));
  const pid_t child = fork();
  if (child == 0) {
    UpdateWorkerLock worker(program_);
    SwapInUpdate(program_);
    ConfirmUpdate(program_);
    _exit(9);  // killed before it cleaned up
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(ReadUpdateState(program_), UpdateState::kConfirmed);
  EXPECT_EQ(RecoverUpdate(program_, nullptr), UpdateRecovery::kCompleted);
  EXPECT_EQ(WholeVersion(program_), "1.1");
  EXPECT_EQ(test::ReadText(program_ + "/data/site/rows.ibd"), "the user's rows");
  EXPECT_FALSE(std::filesystem::exists(Staging()));
}

TEST_F(UpdateApply, AConfirmationAfterTheRollBackBeganChangesNothing) {
  StageUpdate(program_, MakeArchive("1.1"));
  SwapInUpdate(program_);
  g_cutAt = "rollback-begun";
  SetUpdateMomentHookForTests(CutHere);
  const pid_t child = fork();
  if (child == 0) {
    RollBackUpdate(program_);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  g_cutAt = nullptr;
  ASSERT_EQ(ReadUpdateState(program_), UpdateState::kRollingBack);
  ConfirmUpdate(program_);  // the trial's first page, too late
  EXPECT_EQ(ReadUpdateState(program_), UpdateState::kRollingBack);
  EXPECT_EQ(RecoverUpdate(program_, nullptr), UpdateRecovery::kRolledBack);
  EXPECT_EQ(WholeVersion(program_), "1.0");
}

// A tmpfs of `size` at `where` while it lives; not mounted (the test skips)
// where the machine refuses (not root, no mount namespace rights).
class SmallDisk {
 public:
  SmallDisk(const std::string& where, const std::string& size) : where_(where) {
    std::filesystem::create_directories(where);
    mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

TEST_F(UpdateApply, AFullDiskStopsTheUnpackingInWordsAndLeavesTheProductAsItWas) {
  const std::string disk = Path("small");
  const SmallDisk small(disk, "3m");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const std::string program = disk + "/Demo";
  MakeVersion(program, "1.0", true);
  const std::string src = Path("big/demo-1.1");
  MakeVersion(src, "1.1", false);
  // Random bytes do not compress: 6 MiB unpacked on a 3 MiB disk.
  ASSERT_EQ(test::Sh("head -c 6291456 /dev/urandom > '" + src + "/lib/big.so'"), 0);
  ASSERT_EQ(test::Sh("tar -czf '" + Path("big.tar.gz") + "' -C '" + Path("big") + "' demo-1.1"), 0);
  try {
    StageUpdate(program, Path("big.tar.gz"));
    ADD_FAILURE() << "staged on a full disk";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("磁盘空间不足"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(UpdateStagingDir(program)));
  EXPECT_EQ(WholeVersion(program), "1.0");
  EXPECT_EQ(test::ReadText(program + "/data/site/rows.ibd"), "the user's rows");
}

TEST_F(UpdateApply, AFullDiskDuringTheSwapPutsTheOldVersionBack) {
  const std::string disk = Path("small");
  const SmallDisk small(disk, "3m");
  if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const std::string program = disk + "/Demo";
  MakeVersion(program, "1.0", true);
  // Data that fits once but not twice, and a newer server in 1.1, whose
  // swap copies the data first.
  ASSERT_EQ(test::Sh("head -c 1887436 /dev/urandom > '" + program + "/data/site/big.ibd'"), 0);
  const std::string before = test::ReadText(program + "/data/site/big.ibd");
  StageUpdate(program, MakeArchive("1.1", "10.11.9"));
  try {
    SwapInUpdate(program);
    ADD_FAILURE() << "swapped on a full disk";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("已恢复到原来的版本"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ReadUpdateState(program), UpdateState::kNone);
  EXPECT_FALSE(std::filesystem::exists(UpdateStagingDir(program)));
  EXPECT_EQ(WholeVersion(program), "1.0");
  EXPECT_EQ(test::ReadText(program + "/data/site/big.ibd"), before);
  EXPECT_EQ(test::ReadText(program + "/data/site/rows.ibd"), "the user's rows");
}

TEST_F(UpdateApply, AFolderThatIsNotTheUsersIsNeverReplaced) {
  // A read-only medium.
  {
    const std::string medium = Path("medium");
    const SmallDisk disk(medium, "4m");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    MakeVersion(medium + "/Demo", "1.0", true);
    ASSERT_EQ(mount(nullptr, medium.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_NE(UpdateBlockedReason(medium + "/Demo").find("只读"), std::string::npos);
  }

  // A folder of its own file system.
  {
    const SmallDisk own(program_ + "/mounted", "1m");
    ASSERT_TRUE(own.Mounted());
    EXPECT_NE(UpdateBlockedReason(program_ + "/mounted").find("挂载"), std::string::npos);
  }

  // Installed for everyone, and a parent the user cannot write, seen by an
  // ordinary user.
  std::string why;
  const long uid = test::EnsureTestUser("sbxupdate", why);
  if (uid < 0) GTEST_SKIP() << why;
  chmod(dir_.c_str(), 0755);
  chmod(Path("Apps").c_str(), 0755);
  std::filesystem::create_directories(Path("Mine/Demo"));
  ASSERT_EQ(chown(Path("Mine/Demo").c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)), 0);
  chmod(Path("Mine").c_str(), 0755);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0) _exit(2);
    const bool installed = UpdateBlockedReason(program_).find("所有用户") != std::string::npos;
    const bool parent =
        UpdateBlockedReason(Path("Mine/Demo")).find("所在的文件夹") != std::string::npos;
    _exit(installed && parent ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace sitebox::product
