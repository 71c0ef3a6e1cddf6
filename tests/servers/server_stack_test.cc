// The server stack as the launcher runs it: the site served and everything
// ended, ports taken elsewhere, one launcher for quick starts, the product
// without its database server, a read-only medium, an external browser,
// leftovers of a killed launcher, the work folder, an ordinary user's run,
// and bad input.
#include "servers_test_support.h"
#include "shell_texts.h"

namespace sitebox::test {
namespace {

TEST_F(ServersTest, ServesTheDemoSiteAndLeavesNothingBehind) {
  const int expectedDb = TKel::FindFreePort(3306, true);
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");

  // The generated files, as the servers read them.
  EXPECT_EQ(ListenPort(), webPort_);
  const std::string conf = ReadText(Work("httpd.conf"));
  EXPECT_NE(conf.find("DocumentRoot \"" + fs::canonical(prog_).string() + "/www\"\n"),
            std::string::npos);
  EXPECT_NE(conf.find("LoadModule php_module \"" + fs::canonical(prog_).string() +
                      "/bin/php/libphp.so\"\n"),
            std::string::npos);
  // The first free port from 3306. Another program of the machine may take
  // or leave one of them while the product starts (other products' tests,
  // a database of the system's): each port below the chosen one was taken
  // before the start or is taken now.
  const std::string mysqlPort = Key("my.ini", "mysqld", "port");
  const int db = std::atoi(mysqlPort.c_str());
  EXPECT_GE(db, 3306);
  for (int p = std::max(3306, expectedDb); p < db; ++p) {
    EXPECT_TRUE(TKel::IsPortInUse(p, true)) << "port " << p << " was free, yet " << db << " taken";
  }
  EXPECT_EQ(Key("php.ini", "MySQL", "mysql.default_port"), mysqlPort);
  EXPECT_EQ(Key("php.ini", "PHP", "extension_dir"), fs::canonical(prog_).string() + "/bin/php/ext");
  EXPECT_EQ(Key("my.ini", "mysqld", "datadir"), fs::canonical(prog_).string() + "/data");

  // A page that writes and reads the database.
  const HttpReply signed_ = Sign("first-row");
  EXPECT_EQ(signed_.status, 200) << signed_.body;
  EXPECT_NE(signed_.body.find("Saved as entry"), std::string::npos) << signed_.body;
  EXPECT_NE(Http(ListenPort(), "GET", "/guestbook.php").body.find("first-row"), std::string::npos);

  // The extensions that existing PHP sites look for, all loaded, with the
  // opcode cache on, and none of them complaining at start-up.
  const std::string extensions = Http(ListenPort(), "GET", "/extensions.php").body;
  for (const char* e :
       {"mysqlnd",   "mysqli",    "pdo",    "pdo_mysql",    "pdo_sqlite", "sqlite3", "gd",
        "curl",      "mbstring",  "intl",   "zip",          "xml",        "dom",     "simplexml",
        "xmlreader", "xmlwriter", "xsl",    "zend opcache", "sockets",    "imap",    "bcmath",
        "fileinfo",  "exif",      "mcrypt", "xmlrpc"}) {
    EXPECT_NE(extensions.find("<li>" + std::string(e) + "</li>"), std::string::npos) << e;
  }
  EXPECT_NE(extensions.find("<span id=\"opcache\">on</span>"), std::string::npos) << extensions;
  const std::string webLog = ReadText(Work("error.log"));
  EXPECT_EQ(webLog.find("PHP Warning"), std::string::npos) << webLog;
  EXPECT_EQ(webLog.find("PHP Startup"), std::string::npos) << webLog;

  StopAndExpectNothingLeft();
  // The data folder keeps its databases and what the server needs to open them.
  for (const char* kept : {"mysql", "demo", "aria_log_control"}) {
    EXPECT_TRUE(fs::exists(prog_ + "/data/" + std::string(kept))) << kept;
  }
}

TEST_F(ServersTest, TakenPortsMoveToTheNextFreeOne) {
  // 3306 is held here unless someone else already holds it; either way the
  // database server must get the first free port from 3306 upward.
  PortHolder db(3306);
  PortHolder web(webPort_);
  ASSERT_TRUE(web.held());
  const int expectedDb = TKel::FindFreePort(3306, true);
  const int expectedWeb = TKel::FindFreePort(webPort_, true);
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(ListenPort(), expectedWeb);
  EXPECT_GT(ListenPort(), webPort_);
  EXPECT_EQ(Key("my.ini", "mysqld", "port"), std::to_string(expectedDb));
  EXPECT_EQ(Key("php.ini", "MySQL", "mysql.default_port"), std::to_string(expectedDb));
  EXPECT_EQ(Sign("on-a-moved-port").status, 200);
  StopAndExpectNothingLeft();
}

TEST_F(ServersTest, TwoStartsInQuickSuccessionLeaveOneLauncher) {
  // Plain starts, as a user double-clicks: each re-launches itself.
  ASSERT_EQ(Sh("cd '" + prog_ + "' && ./sitebox && ./sitebox"), 0);
  ASSERT_TRUE(WaitServing());
  // The splash window is the same program; launchers have no arguments. The
  // second launcher ends on its own once it finds the lock held, which on a
  // busy machine takes longer than the first one's start (it loads the
  // windows meanwhile).
  std::vector<pid_t> launchers;
  EXPECT_TRUE(WaitFor(
      [&] {
        launchers = Launchers(Exe());
        return launchers.size() == 1;
      },
      20s));
  ASSERT_EQ(launchers.size(), 1u);
  EXPECT_EQ(ProcessesOf(prog_ + "/bin/mysql/bin/mysqld"), 1u);
  std::size_t apacheParents = 0;
  for (auto pid : TKel::FindProcessesByPath(prog_ + "/bin/Apache/Apache")) {
    if (TKel::GetParentProcessId(pid) == static_cast<std::uint32_t>(launchers[0])) ++apacheParents;
  }
  EXPECT_EQ(apacheParents, 1u);
  kill(launchers[0], SIGTERM);
  EXPECT_TRUE(WaitFor([&] { return ProcessesOf(Exe()) + ServerProcesses() == 0; }, 60s));
  EXPECT_FALSE(fs::exists(WorkDir()));
}

TEST_F(ServersTest, WithoutTheDatabaseServerTheSiteStillRuns) {
  fs::remove_all(prog_ + "/bin/mysql");
  StartLauncher();
  ASSERT_TRUE(WaitServing(false)) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(Key("php.ini", "MySQL", "mysql.default_port"), "0");
  EXPECT_FALSE(fs::exists(Work("my.ini")));
  EXPECT_NE(Http(ListenPort(), "GET", "/").body.find("not available"), std::string::npos);
  StopAndExpectNothingLeft();
}

TEST_F(ServersTest, ReadOnlyMediumRunsFromCopiesInTheWorkFolder) {
  for (const bool copySite : {false, true}) {
    SCOPED_TRACE(copySite ? "copyfilestoharddisk=1" : "copyfilestoharddisk=0");
    SetConfig(ConfigIni(std::to_string(webPort_), copySite ? "1" : "0"));
    const std::string medium = dir_ + "/medium";
    if (const std::string why = MountReadOnlyMedium(prog_); !why.empty()) GTEST_SKIP() << why;
    const std::string realProg = prog_;
    prog_ = medium;  // the product now runs from the read-only medium

    StartLauncher();
    ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
    EXPECT_TRUE(fs::exists(Work("bin/Apache/Apache")));
    EXPECT_TRUE(fs::exists(Work("data/demo")));
    EXPECT_EQ(fs::exists(Work("www/index.php")), copySite);
    EXPECT_EQ(Key("my.ini", "mysqld", "datadir"), WorkDir() + "/data");
    const std::string conf = ReadText(Work("httpd.conf"));
    EXPECT_NE(conf.find("DocumentRoot \"" + (copySite ? WorkDir() + "/" : medium + "/") + "www\""),
              std::string::npos)
        << conf;
    // The servers run from the copies and can write.
    EXPECT_EQ(ProcessesOf(Work("bin/mysql/bin/mysqld")), 1u);
    EXPECT_EQ(Sign("written-from-a-medium").status, 200);
    StopAndExpectNothingLeft();

    umount2(medium.c_str(), MNT_DETACH);
    mounted_.clear();
    prog_ = realProg;
  }
}

// The path that hands the site key of the run on `port` to a browser.
std::string KeyPath(int port) {
  const std::string header = SiteKeyHeader(port);
  const auto eq = header.find('=');
  return eq == std::string::npos ? "<no key>"
                                 : SiteKeyPath(header.substr(eq + 1, header.size() - eq - 3));
}

TEST_F(ServersTest, ExternalBrowserKeepsTheStackUntilItEnds) {
  const std::string browserDir = prog_ + "/bin/browser";
  fs::create_directories(browserDir);
  fs::copy_file(SITEBOX_FAKE_BROWSER, browserDir + "/fakebrowser");
  WriteText(prog_ + "/bin/Browser.ini",
            "[Browser]\nBrowserPath={BIN}/browser/fakebrowser\nParameters=--app={url}/help/ "
            "\"{bin}\"\n");
  StartLauncher();
  ASSERT_TRUE(WaitFor([&] { return fs::exists(browserDir + "/args.txt"); }, 60s))
      << ReadText(dir_ + "/launcher.log");
  const std::string bin = fs::canonical(prog_).string() + "/bin";
  // The first address hands the browser this start's site key, before the
  // path the parameters name.
  EXPECT_EQ(ReadText(browserDir + "/args.txt"),
            "--app=http://127.0.0.1:" + std::to_string(ListenPort()) + KeyPath(ListenPort()) +
                "/help/\n" + bin + "\n");
  EXPECT_EQ(Http(ListenPort(), "GET", "/help/index.php").status, 200);

  // The launcher stays while the browser runs, past the start-up grace.
  std::this_thread::sleep_for(6s);
  EXPECT_TRUE(LauncherRunning());
  EXPECT_EQ(Sign("while-browsing").status, 200);

  WriteText(browserDir + "/release", "");
  EXPECT_EQ(WaitLauncherEnd(60s), 0);
  EXPECT_EQ(ServerProcesses(), 0u);
  EXPECT_FALSE(fs::exists(WorkDir()));
}

// Browser commands are often scripts that start the real browser under
// another path, so no process ever runs the program Browser.ini names.
TEST_F(ServersTest, ExternalBrowserStartedThroughAScriptKeepsTheStackUntilItEnds) {
  struct Case {
    const char* name;
    const char* body;
  };
  const Case cases[] = {
      {"exec", "exec \"$(dirname \"$0\")/fakebrowser\" \"$@\"\n"},
      {"fork and wait", "\"$(dirname \"$0\")/fakebrowser\" \"$@\"\nexit $?\n"},
      {"fork into the background and end", "\"$(dirname \"$0\")/fakebrowser\" \"$@\" &\nexit 0\n"},
  };
  const std::string browserDir = prog_ + "/bin/browser";
  fs::create_directories(browserDir);
  fs::copy_file(SITEBOX_FAKE_BROWSER, browserDir + "/fakebrowser");
  WriteText(prog_ + "/bin/Browser.ini",
            "[Browser]\nBrowserPath={bin}/browser/browser.sh\nParameters=--app={url}/\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(browserDir + "/args.txt", ec);
    fs::remove(browserDir + "/release", ec);
    WriteText(browserDir + "/browser.sh", std::string("#!/bin/sh\n") + c.body);
    fs::permissions(browserDir + "/browser.sh", fs::perms::owner_all);

    StartLauncher();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(browserDir + "/args.txt"); }, 60s))
        << ReadText(dir_ + "/launcher.log");
    EXPECT_EQ(
        ReadText(browserDir + "/args.txt"),
        "--app=http://127.0.0.1:" + std::to_string(ListenPort()) + KeyPath(ListenPort()) + "/\n");
    // Past the start-up grace the launcher still sees the browser.
    std::this_thread::sleep_for(7s);
    EXPECT_TRUE(LauncherRunning());
    // The launcher does not wait for the database server; under load it may
    // still be starting.
    EXPECT_TRUE(WaitServing());
    EXPECT_EQ(Sign("browsing-through-a-script").status, 200);

    WriteText(browserDir + "/release", "");
    EXPECT_EQ(WaitLauncherEnd(60s), 0);
    EXPECT_EQ(ServerProcesses(), 0u);
    EXPECT_FALSE(fs::exists(WorkDir()));
  }
}

TEST_F(ServersTest, BrowserIniNamingAMissingProgramKeepsTheOwnWindowPath) {
  WriteText(prog_ + "/bin/Browser.ini", "[Browser]\nBrowserPath={bin}/no-such-browser\n");
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(LauncherRunning());
  StopAndExpectNothingLeft();
}

TEST_F(ServersTest, RowsCommittedBeforeTheLauncherIsKilledSurviveTheNextStart) {
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  for (const char* row : {"row-one", "row-two", "row-three"}) ASSERT_EQ(Sign(row).status, 200);

  kill(launcher_, SIGKILL);
  ASSERT_NE(WaitLauncherEnd(10s), -1);
  // Its servers follow it on their own.
  EXPECT_TRUE(WaitFor([&] { return ServerProcesses() == 0; }, 30s));

  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  const std::string page = Http(ListenPort(), "GET", "/guestbook.php").body;
  for (const char* row : {"row-one", "row-two", "row-three"}) {
    EXPECT_NE(page.find(row), std::string::npos) << row << "\n" << page;
  }
  StopAndExpectNothingLeft();
}

// A server that a killed launcher left (here one that its parent's death did
// not reach) is asked to stop in order and given the database server's full
// wait before the new start goes on; a kill would cut its flush short.
TEST_F(ServersTest, LeftoverServersAreAskedToStopAndGivenTheFullWait) {
  struct Case {
    const char* name;
    int flushSeconds;
  };
  const Case cases[] = {
      {"stops at once", 0},
      {"needs longer than a quarter minute to flush", 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Where the launcher looks for its leftovers on a read-only medium.
    const std::string leftoverExe = Work("bin/mysql/bin/mysqld");
    fs::create_directories(fs::path(leftoverExe).parent_path());
    fs::permissions(WorkDir(), fs::perms::owner_all);
    fs::copy_file(SITEBOX_FAKE_SERVER, leftoverExe, fs::copy_options::overwrite_existing);
    const std::string log = dir_ + "/leftover.log";
    std::error_code ec;
    fs::remove(log, ec);
    const pid_t leftover = fork();
    ASSERT_GE(leftover, 0);
    if (leftover == 0) {
      const std::string ms = std::to_string(c.flushSeconds * 1000);
      execl(leftoverExe.c_str(), leftoverExe.c_str(), "--name", "db", "--log", log.c_str(),
            "--end-after", ms.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready for the stop request once it has said so.
    ASSERT_TRUE(
        WaitFor([&] { return ReadText(log).find("db started ") != std::string::npos; }, 10s));

    StartLauncher();
    ASSERT_TRUE(WaitServing(true, 90s)) << ReadText(dir_ + "/launcher.log");
    int status = 0;
    ASSERT_EQ(waitpid(leftover, &status, WNOHANG), leftover) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(status));
    const std::string events = ReadText(log);
    EXPECT_NE(events.find("db term "), std::string::npos) << events;
    EXPECT_NE(events.find("db ended "), std::string::npos) << events;
    StopAndExpectNothingLeft();
  }
}

// Every file of a run goes into the work folder. When it cannot be had, the
// start-up ends with an error that names it and says why, before anything is
// written: paths built from an empty folder name would point into the
// system's root ("/Config.ini", "/bin"), and as root be written there.
TEST_F(ServersTest, WithoutAUsableWorkFolderNothingIsWritten) {
  const std::string hash = TKel::Md5Hex(fs::canonical(Exe()).string());
  const std::string tmp = dir_ + "/tmp";
  const std::string elsewhere = dir_ + "/elsewhere";
  struct Case {
    const char* name;
    std::string tmpDir;           // $TMPDIR of the launcher
    std::function<bool()> spoil;  // false: the case cannot be made here
    const char* reason;
  };
  const bool root = geteuid() == 0;
  const std::vector<Case> cases = {
      {"temporary folder not writable", tmp,
       [&] {
         if (!root) return chmod(tmp.c_str(), 0555) == 0;
         // Root writes anywhere the mount allows: a read-only mount it is.
         if (mount(tmp.c_str(), tmp.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
         mounted_ = tmp;
         return mount(nullptr, tmp.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
                0;
       },
       root ? "Read-only file system" : "Permission denied"},
      {"temporary folder missing", tmp + "/missing", [] { return true; },
       "No such file or directory"},
      {"a file at its place", tmp,
       [&] {
         WriteText(tmp + "/" + hash, "not ours");
         return true;
       },
       "A file that is not a folder has its name"},
      {"a link at its place", tmp,
       [&] {
         fs::create_directories(elsewhere);
         fs::create_directory_symlink(elsewhere, tmp + "/" + hash);
         return true;
       },
       "A link, not a folder of this program, has its name"},
      {"another user's folder at its place", tmp,
       [&] {
         if (!root) return false;
         fs::create_directories(tmp + "/" + hash);
         return chown((tmp + "/" + hash).c_str(), 65534, 65534) == 0;
       },
       "A folder of another user has its name"},
  };
  // Every file, folder and link below the test folder, with what a write
  // would change; in the temporary folder only what stands at the work
  // folder's place.
  auto snapshot = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      const std::string path = e.path().string();
      if (path == dir_ + "/launcher.log") continue;
      if (path.rfind(tmp + "/", 0) == 0 && path.rfind(tmp + "/" + hash, 0) != 0) continue;
      struct stat st {};
      lstat(path.c_str(), &st);
      std::string line = path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
      if (!S_ISDIR(st.st_mode)) {
        line += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
                std::to_string(st.st_mtim.tv_nsec);
      }
      out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const char* rootFiles[] = {"/Config.ini", "/Brand.ini", "/my.ini", "/php.ini", "/httpd.conf"};
  for (const char* f : rootFiles) ASSERT_FALSE(fs::exists(f)) << f << " is there before the test";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.spoil()) {
      std::cout << "[ SKIPPED  ] case \"" << c.name << "\": needs root" << std::endl;
      continue;
    }
    setenv("TMPDIR", c.tmpDir.c_str(), 1);
    std::error_code ec;
    fs::remove(dir_ + "/launcher.log", ec);
    const auto before = snapshot();
    StartLauncher();
    const std::string message =
        "Cannot use the work folder \"" + c.tmpDir + "/" + hash + "\". " + c.reason;
    EXPECT_TRUE(WaitFor(
        [&] { return ReadText(dir_ + "/launcher.log").find(message) != std::string::npos; }, 30s))
        << message << "\n"
        << ReadText(dir_ + "/launcher.log");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(ServerProcesses(), 0u);
    EXPECT_EQ(ProcessesOf(prog_ + "/bin/Apache/Apache"), 0u);
    // The launcher shows the error in its window and ends on SIGTERM; where
    // the windows cannot load either (no executable memory files, and no
    // temporary folder to load them from) it has ended by itself.
    if (LauncherRunning()) kill(launcher_, SIGTERM);
    EXPECT_EQ(WaitLauncherEnd(60s), 0);
    EXPECT_EQ(snapshot(), before);
    for (const char* f : rootFiles) EXPECT_FALSE(fs::exists(f)) << f;

    // Back to a usable temporary folder for the next case.
    setenv("TMPDIR", tmp.c_str(), 1);
    if (!mounted_.empty()) {
      umount2(mounted_.c_str(), MNT_DETACH);
      mounted_.clear();
    }
    chmod(tmp.c_str(), 0755);
    fs::remove_all(tmp + "/" + hash, ec);
    fs::remove(tmp + "/" + hash, ec);
  }
}

// The first port from `from` upward that a user who may not bind ports below
// `unprivilegedStart` gets for the web server.
int FirstWebPortFor(int from, int unprivilegedStart) {
  int port = std::max(from, unprivilegedStart);
  while (true) {
    port = TKel::FindFreePort(port, true);
    if (port <= 0 || !BrowsersRefusePort(port)) return port;
    ++port;
  }
}

// The product as people run it: an ordinary user starts it from a folder of
// their own, with Config.ini's port 80, which such a user may not bind.
TEST_F(ServersTest, RunsAsAnOrdinaryUserFromTheirOwnFolder) {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (uid == 0) {
    // Root runs the product as a user of its own, made for these tests when
    // the machine has none.
    const char* name = "sitebox-test";
    std::string why;
    ASSERT_GE(EnsureTestUser(name, why, true), 0) << why;
    const passwd* pw = getpwnam(name);
    ASSERT_NE(pw, nullptr);
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }
  const int unprivilegedStart =
      std::atoi(ReadText("/proc/sys/net/ipv4/ip_unprivileged_port_start").c_str());
  if (unprivilegedStart <= 80) {
    GTEST_SKIP() << "skipped: this machine lets every user bind port 80";
  }
  const std::string home = dir_ + "/home";
  fs::create_directories(home);
  SetConfig(ConfigIni("80"));
  ASSERT_EQ(Sh("chown -R " + std::to_string(uid) + ":" + std::to_string(gid) + " '" + dir_ + "'"),
            0);
  const int expected = FirstWebPortFor(80, unprivilegedStart);
  StartLauncher([&] {
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
  });
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(ListenPort(), expected);
  EXPECT_GE(ListenPort(), 1024);
  // Everything runs as that user.
  for (const std::string& exe :
       {Exe(), prog_ + "/bin/Apache/Apache", prog_ + "/bin/mysql/bin/mysqld"}) {
    for (std::uint32_t pid : TKel::FindProcessesByPath(exe)) {
      struct stat st {};
      ASSERT_EQ(stat(("/proc/" + std::to_string(pid)).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, uid) << exe;
    }
  }
  EXPECT_NE(Sign("as-an-ordinary-user").body.find("Saved as entry"), std::string::npos);
  EXPECT_NE(Http(ListenPort(), "GET", "/guestbook.php").body.find("as-an-ordinary-user"),
            std::string::npos);
  StopAndExpectNothingLeft();
}

TEST_F(ServersTest, BadInputStillEndsCleanly) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::string message;  // what the user is shown, as the launcher's output has it
  };
#ifdef SITEBOX_LAUNCHER_NEEDS_DISPLAY
  // No web server comes up: the window opens on the site's address and, as
  // nothing answers there, shows its own page that says the connection was
  // refused (the trace names the page, then the window takes its title).
  const std::string noWebServer = " failure-page http://127.0.0.1:" + std::to_string(webPort_);
  const std::string noWebServerTitle = " title " + std::string(caption::kFailedTitle);
#else
  // Without windows nobody is shown anything; the launcher goes on with what
  // started, so its start-up ends as it ends for a good product.
  const std::string noWebServer = " stack-started";
  const std::string noWebServerTitle = " stack-started";
#endif
  const std::vector<Case> cases = {
      {"port is not a number", [&] { SetConfig(ConfigIni("eighty")); },
       "The value of port in Config.ini cannot be used: 'eighty' is not a valid integer value."},
      {"no web server binary", [&] { fs::remove(prog_ + "/bin/Apache/Apache"); }, noWebServer},
      {"no PHP module", [&] { fs::remove(prog_ + "/bin/php/libphp.so"); }, noWebServer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(prog_, ec);
    ASSERT_EQ(Sh("cp -a '" + std::string(SITEBOX_PRODUCT_TEMPLATE) + "' '" + prog_ + "'"), 0);
    SetConfig(ConfigIni(std::to_string(webPort_)));
    c.spoil();
    fs::remove(dir_ + "/launcher.log", ec);
    StartLauncher();
    // The database server starts before the failing step in every case.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Work("my.ini")); }, 30s));
    ASSERT_TRUE(WaitFor([&] { return ProcessesOf(prog_ + "/bin/mysql/bin/mysqld") == 1; }, 30s));
    // The start-up has come to its end (and said why, where it says so): a
    // web server that was to fail has failed by then. A busy machine may
    // take its time; the end signal below may still come before the window
    // or its error box shows, which the launcher must take as well.
    const bool startUpOver = WaitFor(
        [&] {
          const std::string log = ReadText(dir_ + "/launcher.log");
          return log.find(" stack-started") != std::string::npos &&
                 log.find(c.message) != std::string::npos;
        },
        60s);
    EXPECT_TRUE(startUpOver) << c.message << "\n" << ReadText(dir_ + "/launcher.log");
    if (c.message == noWebServer) {
      EXPECT_TRUE(WaitFor(
          [&] {
            return ReadText(dir_ + "/launcher.log").find(noWebServerTitle) != std::string::npos;
          },
          30s))
          << ReadText(dir_ + "/launcher.log");
    }
    EXPECT_EQ(ProcessesOf(prog_ + "/bin/Apache/Apache"), 0u);
    StopAndExpectNothingLeft();
  }
}

}  // namespace
}  // namespace sitebox::test
