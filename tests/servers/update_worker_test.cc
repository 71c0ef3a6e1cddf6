// The update path on a real product, as far as it runs without the window:
// the author's key (/keygen) and signed update (/package --sign) made by the
// product's own executable, the download checked and staged as the window
// does it (VerifyUpdate, StageUpdate), and the update worker run from the
// command line while the 1.0 launcher runs, as the window starts it. The
// test stands in for the trial's first page (ConfirmUpdate once the new
// version serves its site). Each case ends on one whole version with the
// user's rows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KelClass.h"
#include "servers_test_support.h"
#include "shell_texts.h"
#include "test_support.h"
#include "update_apply.h"
#include "update_feed.h"
#include "update_signing.h"

namespace sitebox {
namespace {

using test::CopyProduct;
using test::Ended;
using test::Http;
using test::KillAll;
using test::ListenPortIn;
using test::ReadText;
using test::Sh;
using test::WaitFor;
using test::WriteText;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class UpdateWorkerTest : public test::CopiedProductTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(std::string(SITEBOX_PRODUCT_TEMPLATE) + "/sitebox"))
        << "the product folder is made by the servers_make_product test";
    CopyProduct(SITEBOX_PRODUCT_TEMPLATE, "sitebox-up", dir_, prog_);
    if (HasFatalFailure()) return;
    prog_ = fs::canonical(prog_).string();
    port_ = TKel::FindFreePort(18580, true);
    // The key pair, made by the product's own tool.
    const std::string said = test::Output(Tool(Exe()) + " /keygen '" + Key() + "' 2>&1");
    const auto at = said.find("\nupdatekey=");
    ASSERT_NE(at, std::string::npos) << said;
    publicKey_ = said.substr(at + 11, said.find('\n', at + 11) - at - 11);
    SetConfig(Exe(), "1.0");
    WritePages(prog_, "1.0");
  }

  // A tool's command line: without a display, so that a refusal goes to
  // standard error alone instead of into an error box that waits for a click.
  static std::string Tool(const std::string& exe) {
    return "env -u DISPLAY -u WAYLAND_DISPLAY '" + exe + "'";
  }
  std::string Key() const { return dir_ + "/author.key"; }
  std::string Staging() const { return product::UpdateStagingDir(prog_); }
  std::string Log() const { return ReadText(dir_ + "/run.log"); }

  void SetConfig(const std::string& exe, const std::string& version) {
    ASSERT_TRUE(TKel::UpdateDataResource(
        exe, "RES_CONFIG_INI",
        "[INI]\nfullscreen=0\ntitle=Test product\nport=" + std::to_string(port_) +
            "\nip=127.0.0.1\nbrand=0\nshowsplash=0\nversion=" + version +
            "\nupdatefeed=http://127.0.0.1:9/demo-update.feed\nupdatekey=" + publicKey_));
  }
  // The version's own page, and one that lists the guest book's rows and
  // adds one.
  static void WritePages(const std::string& folder, const std::string& version) {
    WriteText(folder + "/www/version.php", "<?php echo '" + version + "';");
    // The same version in the servers' folder, so a start on half of one
    // version and half of another shows.
    WriteText(folder + "/bin/version.txt", version);
    WriteText(folder + "/www/rows.php",
              "<?php require 'db.php'; $db = demo_db(); if (!$db) { echo 'no-db'; exit; }\n"
              "if (isset($_GET['add'])) { $s = $db->prepare('INSERT INTO guestbook (message) "
              "VALUES (?)'); $s->bind_param('s', $_GET['add']); $s->execute(); }\n"
              "foreach ($db->query('SELECT message FROM guestbook ORDER BY id') as $r) "
              "echo $r['message'], \"\\n\";");
  }

  // The version the running product serves, "" while none serves.
  std::string Serving() const {
    const int port = ListenPortIn(WorkDir());
    if (port == 0) return {};
    const test::HttpReply r = Http(port, "GET", "/version.php");
    return r.status == 200 ? r.body : std::string();
  }
  std::string Rows(const std::string& add = "") const {
    return Http(ListenPortIn(WorkDir()), "GET", "/rows.php" + (add.empty() ? "" : "?add=" + add))
        .body;
  }
  // The user's row, once the database answers.
  bool HasRow() const {
    return WaitFor([&] { return Rows().find("kept-row") != std::string::npos; }, 60s);
  }
  void StopProduct() {
    for (pid_t p : test::Launchers(Exe())) kill(p, SIGTERM);
    EXPECT_TRUE(WaitFor(
        [&] {
          for (pid_t p : children_) Ended(p);
          return TKel::FindProcessesByPath(Exe()).empty() &&
                 TKel::FindProcessesByPath(prog_ + "/bin/mysql/bin/mysqld").empty();
        },
        60s));
  }

  // 1.0 with a row of the user's, stopped.
  void RunOneZeroWithARow() {
    Start({}, true);
    ASSERT_TRUE(WaitFor([&] { return Serving() == "1.0"; }, 60s)) << Log();
    // The site serves before its database answers.
    ASSERT_TRUE(
        WaitFor([&] { return Rows("kept-row").find("kept-row") != std::string::npos; }, 60s))
        << Rows();
    StopProduct();
  }

  // Version 1.1 made by the author from a copy of the folder: the update
  // archive and its feed, by /package --sign of that copy.
  UpdateFeed MakeOneOne(std::string& archive) {
    const std::string src = dir_ + "/author/Demo";
    EXPECT_EQ(Sh("mkdir -p '" + dir_ + "/author' '" + dir_ + "/out' && cp -a '" + prog_ + "' '" +
                 src + "'"),
              0);
    WritePages(src, "1.1");
    SetConfig(src + "/sitebox", "1.1");
    WriteText(dir_ + "/notes.txt", "新版本 1.1\n");
    const std::string said =
        test::Output(Tool(src + "/sitebox") + " /package --sign='" + Key() + "' --notes='" + dir_ +
                     "/notes.txt' --update-only '" + dir_ + "/out' 2>&1");
    std::string feedFile;
    for (const auto& entry : fs::directory_iterator(dir_ + "/out")) {
      const std::string name = entry.path().string();
      if (name.size() > 12 && name.substr(name.size() - 12) == "-update.feed") feedFile = name;
      if (name.size() > 18 && name.substr(name.size() - 18) == "-1.1-update.tar.gz") archive = name;
    }
    std::string problem;
    const auto feed = ParseUpdateFeed(ReadText(feedFile), &problem);
    EXPECT_TRUE(feed) << said << problem;
    if (!feed) return {};
    EXPECT_EQ(feed->version, "1.1");
    EXPECT_EQ(feed->notes, "新版本 1.1\n");
    EXPECT_EQ(feed->page, "");  // no package beside it, no page given
    // The archive is the folder without its data.
    EXPECT_EQ(test::Output("tar -tzf '" + archive + "' | grep -c '/data/' || true"), "0\n");
    return *feed;
  }

  // What the window does with a verified download.
  void VerifyAndStage(const UpdateFeed& feed, const std::string& archive) {
    ASSERT_EQ(product::VerifyUpdate(feed, publicKey_, archive), "");
    ASSERT_EQ(product::UpdateBlockedReason(prog_), "");
    product::StageUpdate(prog_, archive);
  }

  // 1.0 running, the update verified and staged as its window does it,
  // `change` (the test's own damage to the staged version), the worker
  // started, and 1.0 then quitting as the window's "update now" makes it
  // quit. (A staging found by a launcher's start is one never applied, and
  // goes.)
  pid_t RunWorker(const UpdateFeed& feed, const std::string& archive,
                  const std::function<void()>& change = {}, const std::string& running = "1.0") {
    Start({}, true);
    EXPECT_TRUE(WaitFor([&] { return Serving() == running; }, 60s)) << Log();
    VerifyAndStage(feed, archive);
    if (change) change();
    const pid_t worker = Start({"update", Staging()});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(product::ReadUpdateState(prog_), product::UpdateState::kNone)
        << "the worker did not wait for the launcher";
    for (pid_t p : test::Launchers(Exe())) kill(p, SIGTERM);
    return worker;
  }

  std::string publicKey_;
  int port_ = 0;
};

TEST_F(UpdateWorkerTest, TheKeyIsTheAuthorsAloneAndPackagingRefusesAnother) {
  struct stat st {};
  ASSERT_EQ(stat(Key().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string key = ReadText(Key());
  // Never over an existing key.
  EXPECT_NE(Sh(Tool(Exe()) + " /keygen '" + Key() + "' >/dev/null 2>&1"), 0);
  EXPECT_EQ(ReadText(Key()), key);
  // Another author's key is refused before anything is written.
  const std::string other = dir_ + "/other.key";
  ASSERT_EQ(Sh(Tool(Exe()) + " /keygen '" + other + "' >/dev/null 2>&1"), 0);
  fs::create_directories(dir_ + "/out");
  const std::string said = test::Output(Tool(Exe()) + " /package --sign='" + other +
                                        "' --update-only '" + dir_ + "/out' 2>&1; echo rc=$?");
  EXPECT_NE(said.find("not this product's"), std::string::npos) << said;
  EXPECT_NE(said.find("rc=1"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_empty(dir_ + "/out"));
  // With the Debian package made beside the update, the feed names it as
  // the page for installations that cannot be replaced in place; the out
  // folder is made when it is not there.
  const std::string out = dir_ + "/made/out";
  const std::string made = test::Output(Tool(Exe()) + " /package --sign='" + Key() +
                                        "' --deb-only --compression=none '" + out + "' 2>&1");
  std::string deb, feedFile;
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".deb")) deb = name;
    if (name.ends_with("-update.feed")) feedFile = entry.path().string();
  }
  ASSERT_NE(deb, "") << made;
  const auto feed = ParseUpdateFeed(ReadText(feedFile), nullptr);
  ASSERT_TRUE(feed) << made;
  EXPECT_EQ(feed->page, deb);
}

TEST_F(UpdateWorkerTest, OneOneReplacesOneZeroAndKeepsTheRows) {
  RunOneZeroWithARow();
  std::string archive;
  const UpdateFeed feed = MakeOneOne(archive);
  const pid_t worker = RunWorker(feed, archive);
  ASSERT_TRUE(WaitFor([&] { return Serving() == "1.1"; }, 90s)) << Log();
  EXPECT_EQ(product::ReadUpdateState(prog_), product::UpdateState::kTrial);
  EXPECT_TRUE(HasRow()) << Rows();
  product::ConfirmUpdate(prog_);  // the trial's first page
  ASSERT_TRUE(WaitFor([&] { return Ended(worker); }, 30s)) << Log();
  EXPECT_FALSE(fs::exists(Staging()));
  EXPECT_EQ(Serving(), "1.1");
  EXPECT_TRUE(HasRow()) << Rows();
}

TEST_F(UpdateWorkerTest, AVersionThatCannotStartIsTakenBackAndTheUserIsTold) {
  RunOneZeroWithARow();
  std::string archive;
  const UpdateFeed feed = MakeOneOne(archive);
  RunWorker(feed, archive, [&] { WriteText(Staging() + "/next/sitebox", "#!/bin/sh\nexit 3\n"); });
  // The worker tells the user (on standard error, then in the error box,
  // where it waits for a click).
  ASSERT_TRUE(
      WaitFor([&] { return Log().find(update_text::kTrialFailed) != std::string::npos; }, 90s))
      << Log();
  ASSERT_TRUE(WaitFor([&] { return Serving() == "1.0"; }, 60s)) << Log();
  EXPECT_TRUE(HasRow()) << Rows();
  EXPECT_FALSE(fs::exists(Staging()));
}

TEST_F(UpdateWorkerTest, ANewerDatabaseServerUpgradesTheDataOnceBeforeTheSite) {
  RunOneZeroWithARow();
  std::string archive;
  const UpdateFeed feed = MakeOneOne(archive);
  // Data last upgraded by an older server than the one 1.1 carries (written
  // once 1.0 runs: its own start would upgrade it).
  const pid_t worker = RunWorker(
      feed, archive, [&] { WriteText(prog_ + "/data/mysql_upgrade_info", "10.5.0-MariaDB"); });
  ASSERT_TRUE(WaitFor([&] { return Serving() == "1.1"; }, 120s)) << Log();
  // The server's upgrade runs once the database answers, before the window
  // is given the site (the web server serves its files meanwhile), and notes
  // it in the data.
  const std::string server =
      DatabaseServerVersion(test::Output("'" + prog_ + "/bin/mysql/bin/mysqld' --version"));
  EXPECT_TRUE(WaitFor(
      [&] { return DatabaseServerVersion(ReadText(prog_ + "/data/mysql_upgrade_info")) == server; },
      120s))
      << ReadText(prog_ + "/data/mysql_upgrade_info") << Log();
  EXPECT_TRUE(fs::exists(Staging() + "/data.before"));
  EXPECT_TRUE(HasRow()) << Rows();
  product::ConfirmUpdate(prog_);
  ASSERT_TRUE(WaitFor([&] { return Ended(worker); }, 30s)) << Log();
  EXPECT_FALSE(fs::exists(Staging()));
}

TEST_F(UpdateWorkerTest, AFailedDatabaseUpgradeBringsBackTheOldVersionAndItsData) {
  RunOneZeroWithARow();
  std::string archive;
  const UpdateFeed feed = MakeOneOne(archive);
  // 1.1's upgrade leaves a mark in the data it was given, then fails.
  RunWorker(feed, archive, [&] {
    WriteText(prog_ + "/data/mysql_upgrade_info", "10.5.0-MariaDB");
    const std::string upgrade = Staging() + "/next/bin/mysql/bin/mariadb-upgrade";
    WriteText(upgrade,
              "#!/bin/sh\ntouch \"$(dirname \"$0\")/../../../data/touched-by-upgrade\"\n"
              "echo 'upgrade refused'; exit 2\n");
    chmod(upgrade.c_str(), 0755);
  });
  ASSERT_TRUE(WaitFor(
      [&] { return Log().find(update_text::kDatabaseUpgradeFailed) != std::string::npos; }, 120s))
      << Log();
  ASSERT_TRUE(WaitFor([&] { return Serving() == "1.0"; }, 60s)) << Log();
  EXPECT_NE(Log().find("upgrade refused"), std::string::npos) << Log();
  EXPECT_FALSE(fs::exists(prog_ + "/data/touched-by-upgrade"));
  EXPECT_TRUE(HasRow()) << Rows();
  EXPECT_FALSE(fs::exists(Staging()));
}

TEST_F(UpdateWorkerTest, AWorkerKilledDuringTheTrialIsUndoneByTheNextStart) {
  RunOneZeroWithARow();
  std::string archive;
  const UpdateFeed feed = MakeOneOne(archive);
  const pid_t worker = RunWorker(feed, archive);
  ASSERT_TRUE(WaitFor([&] { return Serving() == "1.1"; }, 90s)) << Log();
  kill(worker, SIGKILL);
  StopProduct();
  ASSERT_EQ(product::ReadUpdateState(prog_), product::UpdateState::kTrial);
  // The trial never showed its first page: the next start takes it back.
  Start({}, true);
  ASSERT_TRUE(WaitFor([&] { return Serving() == "1.0"; }, 60s)) << Log();
  EXPECT_TRUE(HasRow()) << Rows();
  EXPECT_FALSE(fs::exists(Staging()));
}

// A power cut at a moment nobody chose: several updates in a row, each cut
// by SIGKILL of every process of the product (the window's launcher, the
// worker, the trial, the servers) after a random delay that falls anywhere
// from the hand-over to the trial's servers coming up.
// Each start afterwards runs one whole version, its program, its site and
// its servers' folder all of it, with the user's rows; the seed, the
// journal's state at the cut and the outcome are printed, so a failure can
// be run again and a run shows which moments it cut.
TEST_F(UpdateWorkerTest, UpdatesCutByAKillAtRandomMomentsLeaveOneWholeVersionWithTheRows) {
  RunOneZeroWithARow();
  std::string toOneOne;
  const UpdateFeed oneOne = MakeOneOne(toOneOne);
  // The way back, so that every round changes the version: 1.0 as an update
  // of its own, signed with the same key.
  const std::string src = dir_ + "/author/Back";
  ASSERT_EQ(Sh("cp -a '" + prog_ + "' '" + src + "' && rm -rf '" + dir_ + "/back' && mkdir '" +
               dir_ + "/back'"),
            0);
  ASSERT_EQ(Sh(Tool(src + "/sitebox") + " /package --sign='" + Key() + "' --update-only '" + dir_ +
               "/back' >/dev/null 2>&1"),
            0);
  std::string toOneZero, feedFile;
  for (const auto& entry : fs::directory_iterator(dir_ + "/back")) {
    const std::string name = entry.path().string();
    if (name.ends_with("-update.feed")) feedFile = name;
    if (name.ends_with("-update.tar.gz")) toOneZero = name;
  }
  const auto oneZero = ParseUpdateFeed(ReadText(feedFile), nullptr);
  ASSERT_TRUE(oneZero) << feedFile;

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  // Most of an update takes a few hundred milliseconds here (the old
  // servers' shut-down, the renames, the trial's servers, the clean-up), so
  // every other cut falls in its first 600 ms and the rest anywhere in 3 s.
  std::uniform_int_distribution<int> soon(0, 600), later(0, 3000);
  const std::vector<std::string> everything{Exe(), prog_ + "/bin/Apache/Apache",
                                            prog_ + "/bin/mysql/bin/mysqld"};
  for (int round = 0; round < 10; ++round) {
    const bool up = ReadText(prog_ + "/bin/version.txt") == "1.0";
    const int delay = round % 2 == 0 ? soon(random) : later(random);
    // Half the trials show their first page (the window's confirmation) just
    // before the cut.
    const bool confirm = random() % 2 == 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " +
                 (up ? "1.0 to 1.1" : "1.1 to 1.0") + ", killed after " + std::to_string(delay) +
                 " ms" + (confirm ? ", confirmed" : ""));
    const pid_t worker =
        up ? RunWorker(oneOne, toOneOne) : RunWorker(*oneZero, toOneZero, {}, "1.1");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (confirm) {
      product::ConfirmUpdate(prog_);
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
    }
    const char* const states[] = {"none", "swapping", "trial", "confirmed", "rolling back"};
    const char* const cutIn = states[static_cast<int>(product::ReadUpdateState(prog_))];
    // The worker by its pid: once the folders are exchanged its program
    // lies in the staging folder, where no path of the product finds it.
    kill(worker, SIGKILL);
    for (int pass = 0; pass < 3; ++pass) {
      KillAll(everything);
      std::this_thread::sleep_for(100ms);
    }
    for (pid_t p : children_) Ended(p);

    // A plain start: it finishes or takes back whatever the kill cut.
    Start({}, true);
    std::string version;
    ASSERT_TRUE(WaitFor(
        [&] {
          version = Serving();
          return !version.empty();
        },
        90s))
        << Log();
    ASSERT_TRUE(version == "1.0" || version == "1.1") << version;
    std::printf("round %d (seed %u): %s, cut after %d ms%s, journal %s: started on %s\n", round,
                seed, up ? "1.0 to 1.1" : "1.1 to 1.0", delay, confirm ? " (confirmed)" : "", cutIn,
                version.c_str());
    EXPECT_EQ(ReadText(prog_ + "/bin/version.txt"), version);
    EXPECT_NE(ReadText(WorkDir() + "/Config.ini").find("version=" + version), std::string::npos)
        << ReadText(WorkDir() + "/Config.ini");
    EXPECT_TRUE(HasRow()) << Rows();
    // A trial that the kill cut was taken back by the start; a confirmed
    // one is only cleaned up.
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(Staging()); }, 30s))
        << "state " << static_cast<int>(product::ReadUpdateState(prog_));
    StopProduct();
    if (HasFatalFailure() || HasFailure()) return;
  }
}

}  // namespace
}  // namespace sitebox
