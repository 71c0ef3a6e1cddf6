// Where a product's data lives when the program folder is not the user's: a
// folder installed for everyone by root and used by two ordinary users at
// once, a read-only image whose runtime says so, and a database server that
// cannot start, which the user is told of while the site is still shown.
#include <grp.h>
#include <pwd.h>

#include "product_id.h"
#include "servers_test_support.h"

namespace sitebox::test {
namespace {

struct TestUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

class UserDataTest : public ServersTest {
 protected:
  // An ordinary user of the machine, made for these tests when missing, with
  // a home folder of its own in the test's folder.
  TestUser User(const std::string& name) {
    TestUser u;
    std::string why;
    EXPECT_GE(EnsureTestUser(name, why, true), 0) << why;
    const passwd* pw = getpwnam(name.c_str());
    if (pw == nullptr) return u;
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
    u.home = dir_ + "/home-" + name;
    fs::create_directories(u.home);
    EXPECT_EQ(chown(u.home.c_str(), u.uid, u.gid), 0);
    return u;
  }

  // The program folder as a package installs it: root's, readable by all,
  // writable by nobody else.
  void InstallForEveryone() {
    ASSERT_EQ(Sh("chown -R 0:0 '" + prog_ + "' && chmod -R go-w,go+rX '" + prog_ +
                 "' && chmod 0755 '" + dir_ + "'"),
              0);
  }

  // Starts a launcher as `u`, as a desktop session would: no $TMPDIR, no
  // runtime folder, so the work folder goes to the user's own folder under
  // /tmp. Its output goes to `log`.
  pid_t StartAs(const TestUser& u, const std::string& log,
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::string exe = Exe();
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      if (u.uid != 0 && (setgroups(0, nullptr) != 0 || setgid(u.gid) != 0 || setuid(u.uid) != 0)) {
        _exit(126);
      }
      setenv("HOME", u.home.c_str(), 1);
      unsetenv("TMPDIR");
      unsetenv("XDG_RUNTIME_DIR");
      unsetenv("XDG_DATA_HOME");
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      setenv(kShowEnvVar, std::to_string(kRelaunchShowCode).c_str(), 1);
      setenv("SITEBOX_TRACE", "1", 1);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  }

  std::string WorkDirOf(uid_t uid) const {
    return "/tmp/sitebox-" + std::to_string(uid) + "/" +
           TKel::Md5Hex(fs::canonical(Exe()).string());
  }
  // The launcher whose output is `log` has finished its start-up: the site
  // is what its window shows from then on.
  static bool Started(const std::string& log) {
    return ReadText(log).find(" stack-started") != std::string::npos;
  }
  // The home page once it answers with the database connected.
  static bool ServesWithDatabase(int port) {
    const HttpReply home = Http(port, "GET", "/");
    return home.status == 200 && home.body.find("connected to MariaDB") != std::string::npos;
  }
  static bool Has(int port, const std::string& row) {
    return Http(port, "GET", "/guestbook.php").body.find(row) != std::string::npos;
  }
  static int Stop(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s);
    if (!ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string UserDataOf(const TestUser& u) const {
    return u.home + "/.local/share/" + ProductIdFromTitle("Test product");
  }
};

TEST_F(UserDataTest, InstalledForEveryoneEachUserHasTheirOwnDataAndServers) {
  if (getuid() != 0) GTEST_SKIP() << "skipped: running as other users needs root";
  InstallForEveryone();
  const TestUser a = User("sitebox-test");
  const TestUser b = User("sitebox-test2");
  ASSERT_NE(a.uid, 0u);
  ASSERT_NE(b.uid, 0u);
  const std::string shippedBefore = Listing(prog_ + "/data");

  // Both at once: each gets a work folder, servers and data of their own.
  const pid_t pa = StartAs(a, dir_ + "/a.log");
  const pid_t pb = StartAs(b, dir_ + "/b.log");
  int portA = 0, portB = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!Started(dir_ + "/a.log") || !Started(dir_ + "/b.log")) return false;
        portA = ListenPortIn(WorkDirOf(a.uid));
        portB = ListenPortIn(WorkDirOf(b.uid));
        return portA != 0 && portB != 0 && ServesWithDatabase(portA) && ServesWithDatabase(portB);
      },
      90s))
      << ReadText(dir_ + "/a.log") << ReadText(dir_ + "/b.log");
  EXPECT_NE(portA, portB);
  EXPECT_NE(Http(portA, "POST", "/guestbook.php", "message=row-of-a").body.find("Saved as entry"),
            std::string::npos);
  EXPECT_NE(Http(portB, "POST", "/guestbook.php", "message=row-of-b").body.find("Saved as entry"),
            std::string::npos);
  EXPECT_TRUE(Has(portA, "row-of-a"));
  EXPECT_FALSE(Has(portA, "row-of-b"));
  EXPECT_TRUE(Has(portB, "row-of-b"));
  EXPECT_FALSE(Has(portB, "row-of-a"));
  for (const TestUser* u : {&a, &b}) {
    const std::string data = UserDataOf(*u) + "/data";
    EXPECT_TRUE(fs::exists(data + "/demo")) << Listing(u->home);
    struct stat st {};
    ASSERT_EQ(stat(UserDataOf(*u).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, u->uid);
    EXPECT_TRUE(fs::exists(UserDataOf(*u) + "/sitedata"));
    EXPECT_NE(ReadText(WorkDirOf(u->uid) + "/my.ini").find(data), std::string::npos);
  }
  EXPECT_EQ(Stop(pa), 0) << ReadText(dir_ + "/a.log");
  EXPECT_EQ(Stop(pb), 0) << ReadText(dir_ + "/b.log");
  EXPECT_EQ(ServerProcesses(), 0u);
  EXPECT_FALSE(fs::exists(WorkDirOf(a.uid)));
  EXPECT_FALSE(fs::exists(WorkDirOf(b.uid)));
  // The shipped folder is as it was: nothing of a run is written there.
  EXPECT_EQ(Listing(prog_ + "/data"), shippedBefore);

  // A new start keeps the user's rows.
  const pid_t again = StartAs(a, dir_ + "/a2.log");
  ASSERT_TRUE(WaitFor(
      [&] {
        portA = ListenPortIn(WorkDirOf(a.uid));
        return portA != 0 && ServesWithDatabase(portA);
      },
      60s))
      << ReadText(dir_ + "/a2.log");
  EXPECT_TRUE(Has(portA, "row-of-a"));
  EXPECT_EQ(Stop(again), 0) << ReadText(dir_ + "/a2.log");
}

TEST_F(UserDataTest, AnImageKeepsTheUsersRowsWhereADiscDiscardsThem) {
  const std::string medium = dir_ + "/medium";
  if (const std::string why = MountReadOnlyMedium(prog_); !why.empty()) GTEST_SKIP() << why;
  prog_ = medium;
  TestUser self;
  self.uid = getuid();
  self.home = dir_ + "/home";
  fs::create_directories(self.home);
  const std::vector<std::pair<std::string, std::string>> image = {
      {"APPIMAGE", dir_ + "/Test_product.AppImage"}, {"APPDIR", medium}};
  const auto run = [&](const std::vector<std::pair<std::string, std::string>>& env,
                       const std::string& sign, const std::string& expectRow, bool expected) {
    SCOPED_TRACE(env.empty() ? "read-only medium" : "image");
    const pid_t pid = StartAs(self, dir_ + "/run.log", env);
    int port = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          port = ListenPortIn(WorkDirOf(self.uid));
          return port != 0 && ServesWithDatabase(port);
        },
        60s))
        << ReadText(dir_ + "/run.log");
    EXPECT_EQ(Has(port, expectRow), expected) << expectRow;
    if (!sign.empty()) {
      EXPECT_NE(Http(port, "POST", "/guestbook.php", "message=" + sign).body.find("Saved as entry"),
                std::string::npos);
    }
    EXPECT_EQ(Stop(pid), 0) << ReadText(dir_ + "/run.log");
    EXPECT_FALSE(fs::exists(WorkDirOf(self.uid)));
  };
  run(image, "kept-in-the-image-user-data", "kept-in-the-image-user-data", false);
  run(image, "", "kept-in-the-image-user-data", true);
  EXPECT_TRUE(fs::exists(UserDataOf(self) + "/data/demo"));
  // Without the image's word the medium is a disc: its copy goes at the end.
  run({}, "gone-with-the-disc-copy", "kept-in-the-image-user-data", false);
  run({}, "", "gone-with-the-disc-copy", false);
}

TEST_F(UserDataTest, ADatabaseThatCannotStartIsSaidAndTheSiteStillShows) {
  struct Case {
    const char* name;
    bool asOtherUser;
    std::function<void()> spoil;
    std::vector<std::string> said;  // what the launcher's output must hold
    std::string notSaid = {};       // and what it must not
  };
  // The whole system tablespace: InnoDB mends a damaged page from its
  // doublewrite copy when one is there, and whether it is depends on what the
  // server last wrote.
  const auto damageTablespace = [&] {
    const std::string file = prog_ + "/data/ibdata1";
    const std::string junk(static_cast<std::size_t>(fs::file_size(file)), '\x5a');
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  };
  const std::vector<Case> cases = {
      {"damaged InnoDB system tablespace",
       false,
       damageTablespace,
       {"The database server ended during its start.", "mysqld.err", "InnoDB"}},
      // A rebranded product's user gets a plain sentence, not the log.
      {"the same in a rebranded product",
       false,
       [&] {
         std::string config = ConfigIni(std::to_string(webPort_));
         config.replace(config.find("brand=0"), 7, "brand=1");
         SetConfig(config);
         damageTablespace();
       },
       {"The product's data could not be opened."},
       "mysqld.err"},
      {"a data folder the user cannot read",
       true,
       [&] {
         InstallForEveryone();
         ASSERT_EQ(chmod((prog_ + "/data").c_str(), 0), 0);
       },
       {"Cannot copy the product's data from \"" + fs::canonical(prog_).string() + "/data\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.asOtherUser && getuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.name << ": running as another user needs root\n";
      continue;
    }
    std::error_code ec;
    fs::remove_all(prog_, ec);
    ASSERT_EQ(Sh("cp -a '" + std::string(SITEBOX_PRODUCT_TEMPLATE) + "' '" + prog_ + "'"), 0);
    SetConfig(ConfigIni(std::to_string(webPort_)));
    c.spoil();
    TestUser u =
        c.asOtherUser ? User("sitebox-test") : TestUser{getuid(), getgid(), dir_ + "/home"};
    fs::create_directories(u.home);
    const std::string log = dir_ + "/" + std::to_string(&c - cases.data()) + ".log";
    const pid_t pid = StartAs(u, log);
    int port = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          port = ListenPortIn(WorkDirOf(u.uid));
          const std::string out = ReadText(log);
          return port != 0 && std::all_of(c.said.begin(), c.said.end(), [&](const std::string& s) {
                   return out.find(s) != std::string::npos;
                 });
        },
        90s))
        << ReadText(log);
    if (!c.notSaid.empty()) {
      EXPECT_EQ(ReadText(log).find(c.notSaid), std::string::npos);
    }
    // The site is there, without its database.
    const HttpReply home = Http(port, "GET", "/");
    EXPECT_EQ(home.status, 200);
    EXPECT_NE(home.body.find("not available"), std::string::npos);
    EXPECT_EQ(Stop(pid), 0) << ReadText(log);
    EXPECT_EQ(ServerProcesses(), 0u);
    EXPECT_FALSE(fs::exists(WorkDirOf(u.uid)));
  }
}

}  // namespace
}  // namespace sitebox::test
