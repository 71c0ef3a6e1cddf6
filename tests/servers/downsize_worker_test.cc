// The down-size worker on a real product (made with phpMyAdmin): it is run
// from the command line as the tray command runs it, waits for the launcher,
// deletes, and starts the product again, which must then serve its site
// without the deleted parts and without complaints about them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KelClass.h"
#include "cmdline.h"
#include "downsize.h"
#include "ini.h"
#include "server_config.h"
#include "servers_test_support.h"
#include "test_support.h"

namespace sitebox {
namespace {

using test::CopyProduct;
using test::Ended;
using test::Http;
using test::KillAll;
using test::ListenPortIn;
using test::Output;
using test::ReadText;
using test::Sh;
using test::WaitFor;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every entry of the folder with its kind, links not followed.
std::map<std::string, char> Listing(const std::string& root) {
  std::map<std::string, char> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::end(it); it.increment(ec)) {
    const auto st = it->symlink_status();
    out[it->path().string().substr(root.size() + 1)] = fs::is_symlink(st)     ? 'l'
                                                       : fs::is_directory(st) ? 'd'
                                                                              : 'f';
  }
  return out;
}

class DownSizeTest : public test::CopiedProductTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(std::string(SITEBOX_PMA_PRODUCT_TEMPLATE) + "/sitebox"))
        << "the product folder is made by the servers_make_product test";
    CopyProduct(SITEBOX_PMA_PRODUCT_TEMPLATE, "sitebox-ds", dir_, prog_);
    if (HasFatalFailure()) return;
    prog_ = fs::canonical(prog_).string();
    const int port = TKel::FindFreePort(18480, true);
    TKel::UpdateDataResource(Exe(), "RES_CONFIG_INI",
                             "[INI]\nfullscreen=0\ntitle=Test product\nport=" +
                                 std::to_string(port) + "\nip=127.0.0.1\nbrand=0\nshowsplash=0");
    // GD, loaded as a product that uses it would load it (the template may
    // load it already), and a page that says whether PHP has it.
    const std::string ini = prog_ + "/" + std::string(kPhpIniTemplate);
    if (ReadText(ini).find("\nextension=gd\n") == std::string::npos) {
      std::ofstream(ini, std::ios::app) << "extension=gd\n";
    }
    std::ofstream(prog_ + "/www/gdcheck.php")
        << "<?php echo extension_loaded('gd') ? 'gd-on' : 'gd-off';";
  }

  // The port of the running launcher's web server, 0 while there is none.
  int ServingPort() const {
    const int port = ListenPortIn(WorkDir());
    return port == 0 || Http(port, "GET", "/").status != 200 ? 0 : port;
  }
  // The launchers running now.
  std::vector<pid_t> Launchers() const { return test::Launchers(Exe()); }
  // Ends the launchers in order and waits until nothing of the product runs.
  void StopProduct() {
    for (pid_t p : Launchers()) kill(p, SIGTERM);
    EXPECT_TRUE(WaitFor(
        [&] {
          for (pid_t p : children_) Ended(p);
          return TKel::FindProcessesByPath(Exe()).empty() &&
                 TKel::FindProcessesByPath(prog_ + "/bin/Apache/Apache").empty();
        },
        60s));
  }

  // What the system's loader finds for every ELF file of the product:
  // file -> needed name -> path ("" when not found).
  std::map<std::string, std::map<std::string, std::string>> Resolution() const {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const auto& [rel, kind] : Listing(prog_)) {
      const std::string file = prog_ + "/" + rel;
      if (kind != 'f' || ReadText(file).substr(0, 4) !=
                             "\x7f"
                             "ELF")
        continue;
      out[rel] = test::Ldd(file);
    }
    return out;
  }

  // After a worker run: every ELF file left finds all its libraries, those it
  // found in the product's library folder still there; and the folder keeps
  // nothing that was loaded before and is loaded no more.
  void ExpectLibrariesConsistent(
      const std::map<std::string, std::map<std::string, std::string>>& before) {
    const std::string lib = prog_ + "/" + std::string(kProductLibDir) + "/";
    const auto now = Resolution();
    std::set<std::string> loadedBefore, loadedNow;
    for (const auto& [file, found] : before) {
      for (const auto& [name, path] : found) {
        if (path.rfind(lib, 0) == 0) loadedBefore.insert(path);
      }
    }
    for (const auto& [file, found] : now) {
      SCOPED_TRACE(file);
      for (const auto& [name, path] : found) {
        EXPECT_FALSE(path.empty()) << name << " not found";
        if (path.rfind(lib, 0) == 0) loadedNow.insert(path);
        const auto was = before.find(file);
        if (was != before.end() && was->second.count(name) &&
            was->second.at(name).rfind(lib, 0) == 0) {
          EXPECT_EQ(path, was->second.at(name)) << name;
        }
      }
    }
    for (const std::string& path : loadedBefore) {
      EXPECT_EQ(fs::exists(path), loadedNow.count(path) == 1) << path;
    }
  }

  // Runs the worker as the tray command does, while a launcher runs; the
  // worker may touch nothing until that launcher has ended. Then waits for
  // the product that the worker starts again to serve.
  void DownSizeWhileRunning(const std::string& params) {
    Start({}, true);
    ASSERT_TRUE(WaitFor([&] { return ServingPort() != 0; }, 60s)) << ReadText(dir_ + "/run.log");
    before_ = Listing(prog_);
    resolvedBefore_ = Resolution();
    const auto args = SplitCommandLine(params);
    const pid_t worker = Start(args);
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(Ended(worker));
    // The database server keeps its own files in data; nothing else changes.
    const auto during = Listing(prog_);
    for (const auto& [path, kind] : before_) {
      if (path.rfind("data/", 0) != 0) {
        EXPECT_TRUE(during.count(path)) << path << ": the worker did not wait for the launcher";
      }
    }
    for (pid_t p : Launchers()) kill(p, SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return Ended(worker); }, 60s)) << ReadText(dir_ + "/run.log");
    ASSERT_TRUE(WaitFor([&] { return ServingPort() != 0; }, 60s))
        << "the product did not come back\n"
        << ReadText(dir_ + "/run.log");
  }

  // What went, and what changed while keeping its name.
  std::set<std::string> Removed() const {
    std::set<std::string> out;
    const auto now = Listing(prog_);
    for (const auto& [path, kind] : before_) {
      // Files of the run in the data folder (InnoDB's temporary tablespace,
      // the pid file...) go with the server's own stop, not with the worker.
      const bool ofTheRun = path.rfind("data/", 0) == 0 && path.find('/', 5) == std::string::npos &&
                            IsDisposableDataFile(path.substr(5));
      if (!now.count(path) && !ofTheRun) out.insert(path);
    }
    return out;
  }

  std::string ErrorLog() const { return ReadText(WorkDir() + "/error.log"); }
  std::string Favorites() const { return ReadText(prog_ + "/bin/Favorites.ini"); }
  std::string PhpIni() const { return ReadText(prog_ + "/" + std::string(kPhpIniTemplate)); }

  std::map<std::string, char> before_;
  std::map<std::string, std::map<std::string, std::string>> resolvedBefore_;
};

// Only what lies in the library folder may go besides the row's own items.
bool InLibraryFolder(const std::string& rel) {
  return rel.rfind(std::string(kProductLibDir) + "/", 0) == 0;
}

TEST_F(DownSizeTest, GdAloneGoesAndPhpStopsLoadingIt) {
  const int port = [&] {
    Start({}, true);
    WaitFor([&] { return ServingPort() != 0; }, 60s);
    return ServingPort();
  }();
  ASSERT_NE(port, 0) << ReadText(dir_ + "/run.log");
  ASSERT_EQ(Http(port, "GET", "/gdcheck.php").body, "gd-on")
      << "the product does not load GD to begin with";
  StopProduct();
  const std::string iniBefore = PhpIni();

  DownSizeWhileRunning("downsize 0 0 0 0 -1 0 0 0 0 0 0 0 0 0 0");
  for (const std::string& gone : Removed()) {
    EXPECT_TRUE(gone == "bin/php/ext/gd.so" || InLibraryFolder(gone)) << gone;
  }
  EXPECT_TRUE(Removed().count("bin/php/ext/gd.so"));
  // Its line is a comment now; not a byte else of the template changed.
  // Every line that loads it.
  std::string expected = iniBefore;
  for (std::size_t at = expected.find("\nextension=gd\n"); at != std::string::npos;
       at = expected.find("\nextension=gd\n", at + 2)) {
    expected.insert(at + 1, ";");
  }
  EXPECT_EQ(PhpIni(), expected);

  EXPECT_EQ(Http(ServingPort(), "GET", "/gdcheck.php").body, "gd-off");
  // The database server is not waited for by the launcher.
  EXPECT_TRUE(WaitFor(
      [&] {
        return Http(ServingPort(), "GET", "/").body.find("connected to MariaDB") !=
               std::string::npos;
      },
      30s));
  EXPECT_EQ(ErrorLog().find("Unable to load"), std::string::npos) << ErrorLog();
  ExpectLibrariesConsistent(resolvedBefore_);
  StopProduct();
}

TEST_F(DownSizeTest, MysqlGoesWithItsDataDriversAndFavorite) {
  ASSERT_NE(Favorites().find("MySQL data directory="), std::string::npos);
  // PDO itself goes too unless SQLite's driver keeps it.
  const bool pdoStays = fs::exists(prog_ + "/bin/php/ext/pdo_sqlite.so");
  DownSizeWhileRunning("downsize -1 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
  const std::set<std::string> removed = Removed();
  for (const char* gone : {"data", "bin/mysql", "bin/php/ext/mysqli.so", "bin/php/ext/mysqlnd.so",
                           "bin/php/ext/pdo_mysql.so"}) {
    EXPECT_TRUE(removed.count(gone)) << gone;
  }
  EXPECT_EQ(removed.count("bin/php/ext/pdo.so"), pdoStays ? 0u : 1u);
  EXPECT_EQ(PhpIni().find(";extension=pdo\n") == std::string::npos, pdoStays);
  for (const std::string& gone : removed) {
    EXPECT_TRUE(gone.rfind("data", 0) == 0 || gone.rfind("bin/mysql", 0) == 0 ||
                gone.rfind("bin/php/ext/", 0) == 0 || InLibraryFolder(gone))
        << gone;
  }
  EXPECT_EQ(Favorites().find("MySQL data directory="), std::string::npos);
  EXPECT_NE(Favorites().find("phpMyAdmin="), std::string::npos);
  for (const char* off :
       {";extension=mysqlnd\n", ";extension=mysqli\n", ";extension=pdo_mysql\n"}) {
    EXPECT_NE(PhpIni().find(off), std::string::npos) << off;
  }
  EXPECT_NE(PhpIni().find("\nextension=gd\n"), std::string::npos);

  // The product comes back without a database server, as one made without it.
  EXPECT_FALSE(fs::exists(WorkDir() + "/my.ini"));
  EXPECT_TRUE(TKel::FindProcessesByPath(prog_ + "/bin/mysql/bin/mysqld").empty());
  EXPECT_NE(Http(ServingPort(), "GET", "/").body.find("not available"), std::string::npos);
  EXPECT_EQ(ErrorLog().find("Unable to load"), std::string::npos) << ErrorLog();
  ExpectLibrariesConsistent(resolvedBefore_);
  StopProduct();
}

TEST_F(DownSizeTest, PhpMyAdminByAHandTypedFlagAndNothingOutsideTheFolder) {
  // The data folder is a link to a folder elsewhere: what lies there is not
  // the product's, even where a row names it.
  const std::string outside = dir_ + "/outside";
  fs::create_directories(outside + "/phpmyadmin");
  std::ofstream(outside + "/phpmyadmin/keep") << "x";
  Sh("cp -a '" + prog_ + "/data/.' '" + outside + "/'");
  fs::remove_all(prog_ + "/data");
  fs::create_directory_symlink(outside, prog_ + "/data");
  ASSERT_NE(Favorites().find("phpMyAdmin="), std::string::npos);

  // "1" as typed by hand; only thirteen flags, so OpenSSL and xmlrpc are absent.
  DownSizeWhileRunning("downsize 0 0 0 0 0 0 0 0 0 0 0 0 1");
  const std::set<std::string> removed = Removed();
  EXPECT_TRUE(removed.count("www/phpmyadmin"));
  for (const std::string& gone : removed) {
    EXPECT_EQ(gone.rfind("www/phpmyadmin", 0), 0u) << gone;
  }
  EXPECT_TRUE(fs::exists(outside + "/phpmyadmin/keep"));
  EXPECT_EQ(Favorites().find("phpMyAdmin="), std::string::npos);
  EXPECT_NE(Favorites().find("MySQL data directory="), std::string::npos);
  EXPECT_TRUE(WaitFor(
      [&] {
        return Http(ServingPort(), "GET", "/").body.find("connected to MariaDB") !=
               std::string::npos;
      },
      30s));
  ExpectLibrariesConsistent(resolvedBefore_);
  StopProduct();

  // With a data folder of its own, that folder's phpmyadmin goes too.
  fs::remove(prog_ + "/data");
  Sh("cp -a '" + outside + "' '" + prog_ + "/data'");
  fs::create_directories(prog_ + "/www/phpmyadmin");
  DownSizeWhileRunning("downsize 0 0 0 0 0 0 0 0 0 0 0 0 -1 0 0");
  EXPECT_FALSE(fs::exists(prog_ + "/data/phpmyadmin"));
  EXPECT_FALSE(fs::exists(prog_ + "/www/phpmyadmin"));
  EXPECT_TRUE(fs::exists(prog_ + "/data/mysql"));
  StopProduct();
}

TEST_F(DownSizeTest, TooFewFlagsEndAtOnceAndASecondCopyKeepsTheWorkerWaiting) {
  const auto before = Listing(prog_);
  const pid_t few = Start({"downsize", "0", "0", "0"});
  EXPECT_TRUE(WaitFor([&] { return Ended(few); }, 5s));
  const pid_t fiveDeleting = Start({"downsize", "-1", "-1", "-1", "-1", "-1"});
  EXPECT_TRUE(WaitFor([&] { return Ended(fiveDeleting); }, 5s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(Launchers().empty()) << "nothing may be started";
  EXPECT_EQ(Listing(prog_), before);

  // A copy of the program that keeps running (its splash window, shown from
  // a Config.ini of the test's own) holds the worker back until it ends.
  const std::string config = dir_ + "/Config.ini";
  std::ofstream(config) << "[INI]\nshowsplash=1\n";
  const pid_t copy = Start({"splash", config});
  std::this_thread::sleep_for(1s);
  if (Ended(copy)) GTEST_SKIP() << "this build shows no splash window to keep running";
  const pid_t worker = Start(SplitCommandLine("downsize 0 0 0 0 -1 0 0 0 0 0 0 0 0 0 0"));
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(Ended(worker));
  EXPECT_TRUE(fs::exists(prog_ + "/bin/php/ext/gd.so"));
  kill(copy, SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return Ended(worker); }, 20s));
  EXPECT_FALSE(fs::exists(prog_ + "/bin/php/ext/gd.so"));
  EXPECT_TRUE(WaitFor([&] { return ServingPort() != 0; }, 60s)) << ReadText(dir_ + "/run.log");
  StopProduct();
}

TEST_F(DownSizeTest, WhatCannotBeDeletedIsToldAndTheProductStillServes) {
  // phpMyAdmin's folder becomes another file system, in a mount namespace of
  // this test's process (which the product's processes inherit): the worker
  // leaves a mount and what it holds, so that folder stays.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "needs root for a mount namespace of its own";
  }
  const std::string pma = prog_ + "/www/phpmyadmin";
  ASSERT_TRUE(fs::exists(pma));
  ASSERT_EQ(mount("tmpfs", pma.c_str(), "tmpfs", 0, "size=1m"), 0);
  std::ofstream(prog_ + "/www/phpmyadmin/held") << "x";

  // With a display the worker shows what stayed in the error box, after it
  // has started the product again; the user's click on OK ends it.
  bool boxSeen = false;
  std::thread user;
#ifdef SITEBOX_LAUNCHER_NEEDS_DISPLAY
  user = std::thread([&] {
    const std::string find = "xdotool search --onlyvisible --name '^Error$' 2>/dev/null | head -1";
    if (!WaitFor([&] { return !test::Output(find).empty(); }, 120s)) return;
    boxSeen = true;
    Sh("xdotool windowactivate --sync $(" + find + ") key Return");
  });
#else
  boxSeen = true;  // no display, no box: standard error alone tells
#endif
  // phpMyAdmin and GD, ticked together.
  DownSizeWhileRunning("downsize 0 0 0 0 -1 0 0 0 0 0 0 0 -1 0 0");
  if (user.joinable()) user.join();
  EXPECT_TRUE(boxSeen) << "no error box told what stayed";
  const std::string log = ReadText(dir_ + "/run.log");
  EXPECT_NE(log.find("could not delete"), std::string::npos) << log;
  EXPECT_NE(log.find("\nwww/phpmyadmin"), std::string::npos) << log;
  EXPECT_EQ(log.find("bin/php/ext/gd.so"), std::string::npos) << "GD went: " << log;
  EXPECT_FALSE(fs::exists(prog_ + "/bin/php/ext/gd.so"));
  EXPECT_TRUE(fs::exists(pma + "/held"));
  // PHP still starts and serves, without GD.
  EXPECT_TRUE(
      WaitFor([&] { return Http(ServingPort(), "GET", "/gdcheck.php").body == "gd-off"; }, 30s))
      << ReadText(dir_ + "/run.log");
  StopProduct();
  umount2(pma.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace sitebox
