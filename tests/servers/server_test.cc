// The stack with the real servers: each test copies the product folder that
// tools/make-product built into a sandbox of its own, gives it a Config.ini,
// starts its launcher, talks to its site over HTTP and stops it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KelClass.h"
#include "ini.h"

namespace sitebox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

std::string ReadText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::string& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

int Sh(const std::string& cmd) {
  return std::system(cmd.c_str());
}

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string body;
};

// One request over a fresh connection; the server closes it after the reply.
HttpReply Http(int port, const std::string& method, const std::string& path,
               const std::string& form = "") {
  HttpReply reply;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return reply;
  }
  std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  if (method == "POST") {
    req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n";
  }
  req += "\r\n" + form;
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return reply;
  }
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) all.append(buf, static_cast<size_t>(n));
  close(fd);
  if (all.rfind("HTTP/", 0) != 0 || all.size() < 12) return reply;
  reply.status = std::atoi(all.c_str() + 9);
  const auto split = all.find("\r\n\r\n");
  if (split != std::string::npos) reply.body = all.substr(split + 4);
  return reply;
}

// Holds a port bound for listening on 127.0.0.1 while it lives, as another
// program's server would: with address reuse, so that connections of an
// earlier test's server still lingering on the port do not stop it.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 1) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~PortHolder() {
    if (fd_ >= 0) close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::string ConfigIni(const std::string& port, const std::string& copy = "0") {
  return "[INI]\nfullscreen=0\ntitle=Test product\nport=" + port +
         "\nip=127.0.0.1\ncopyfilestoharddisk=" + copy + "\nbrand=0";
}

class ServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(std::string(SITEBOX_PRODUCT_TEMPLATE) + "/sitebox"))
        << "the product folder is made by the servers_make_product test";
    std::string tmpl = (fs::temp_directory_path() / "sitebox-srv-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    prog_ = dir_ + "/p";
    ASSERT_EQ(Sh("cp -a '" + std::string(SITEBOX_PRODUCT_TEMPLATE) + "' '" + prog_ + "'"), 0);
    fs::create_directories(dir_ + "/tmp");
    // The launcher's work folder lies in its temporary folder; each test has
    // its own, so nothing of another run can get in the way.
    setenv("TMPDIR", (dir_ + "/tmp").c_str(), 1);
#ifndef SITEBOX_LAUNCHER_NEEDS_DISPLAY
    // No splash window: these tests are about the servers.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
#endif
    webPort_ = TKel::FindFreePort(18080, true);
    SetConfig(ConfigIni(std::to_string(webPort_)));
  }

  void TearDown() override {
    if (launcher_ > 0) {
      kill(launcher_, SIGKILL);
      waitpid(launcher_, nullptr, 0);
    }
    // Whatever a failed test left running is ended, so the next test starts clean.
    for (const auto& exe : ServerExes()) {
      for (auto pid : TKel::FindProcessesByPath(exe)) kill(static_cast<pid_t>(pid), SIGKILL);
    }
    for (auto pid : TKel::FindProcessesByPath(Exe())) kill(static_cast<pid_t>(pid), SIGKILL);
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    unsetenv("TMPDIR");
  }

  std::string Exe() const {
    return prog_ + "/sitebox";
  }
  void SetConfig(const std::string& text) {
    TKel::UpdateDataResource(Exe(), "RES_CONFIG_INI", text);
  }
  std::string WorkDir() const {
    return dir_ + "/tmp/" + TKel::Md5Hex(fs::canonical(Exe()).string());
  }
  std::vector<std::string> ServerExes() const {
    std::vector<std::string> out;
    for (const std::string& bin : {prog_ + "/bin", WorkDir() + "/bin"}) {
      out.push_back(bin + "/Apache/Apache");
      out.push_back(bin + "/mysql/bin/mysqld");
    }
    return out;
  }
  std::size_t ServerProcesses() const {
    std::size_t n = 0;
    for (const auto& exe : ServerExes()) n += TKel::FindProcessesByPath(exe).size();
    return n;
  }
  std::size_t ProcessesOf(const std::string& exe) const {
    return TKel::FindProcessesByPath(exe).size();
  }

  // Starts the launcher role directly (as the first start would), with its
  // output in launcher.log.
  void StartLauncher() {
    const std::string exe = Exe();
    const std::string log = dir_ + "/launcher.log";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv(kShowEnvVar, std::to_string(kRelaunchShowCode).c_str(), 1);
      // Its milestones tell the tests where the start-up is.
      setenv("SITEBOX_TRACE", "1", 1);
      execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    launcher_ = pid;
  }
  bool LauncherRunning() const {
    return launcher_ > 0 && waitpid(launcher_, nullptr, WNOHANG) == 0;
  }
  // Waits for the launcher to end; its exit status, or -1 when it did not.
  int WaitLauncherEnd(std::chrono::seconds timeout) {
    int status = 0;
    const bool ended =
        WaitFor([&] { return waitpid(launcher_, &status, WNOHANG) == launcher_; }, timeout);
    if (!ended) return -1;
    launcher_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string Work(const std::string& name) const {
    return WorkDir() + "/" + name;
  }
  int ListenPort() const {
    const std::string conf = ReadText(Work("httpd.conf"));
    const auto at = conf.find("Listen 127.0.0.1:");
    return at == std::string::npos ? 0 : std::atoi(conf.c_str() + at + 17);
  }
  std::string Key(const std::string& file, const std::string& section, const std::string& key) {
    return ini::Read(ReadText(Work(file)), section, key).value_or("<missing>");
  }
  // Waits until the site answers its home page and, unless the product has
  // no database server, the page reports the database connected. The
  // launcher does not wait for the database server, so the first pages may
  // come before it is ready.
  bool WaitServing(bool withDatabase = true, std::chrono::seconds timeout = 30s) {
    return WaitFor(
        [&] {
          if (ListenPort() == 0) return false;
          const HttpReply home = Http(ListenPort(), "GET", "/");
          return home.status == 200 &&
                 (!withDatabase || home.body.find("connected to MariaDB") != std::string::npos);
        },
        timeout);
  }
  HttpReply Sign(const std::string& message) {
    return Http(ListenPort(), "POST", "/guestbook.php", "message=" + message);
  }

  // SIGTERM to the launcher; then nothing of the product may be left.
  void StopAndExpectNothingLeft() {
    ASSERT_TRUE(LauncherRunning());
    kill(launcher_, SIGTERM);
    EXPECT_EQ(WaitLauncherEnd(60s), 0);
    EXPECT_EQ(ServerProcesses(), 0u);
    EXPECT_FALSE(fs::exists(WorkDir())) << WorkDir();
  }

  std::string dir_, prog_, mounted_;
  int webPort_ = 0;
  pid_t launcher_ = 0;
};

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
  const std::string mysqlPort = Key("my.ini", "mysqld", "port");
  EXPECT_EQ(mysqlPort, std::to_string(expectedDb));
  EXPECT_EQ(Key("php.ini", "MySQL", "mysql.default_port"), mysqlPort);
  EXPECT_EQ(Key("php.ini", "PHP", "extension_dir"), fs::canonical(prog_).string() + "/bin/php/ext");
  EXPECT_EQ(Key("my.ini", "mysqld", "datadir"), fs::canonical(prog_).string() + "/data");

  // A page that writes and reads the database.
  const HttpReply signed_ = Sign("first-row");
  EXPECT_EQ(signed_.status, 200) << signed_.body;
  EXPECT_NE(signed_.body.find("Saved as entry"), std::string::npos) << signed_.body;
  EXPECT_NE(Http(ListenPort(), "GET", "/guestbook.php").body.find("first-row"), std::string::npos);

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
  std::this_thread::sleep_for(1s);
  // The splash window is the same program; launchers have no arguments.
  std::vector<std::uint32_t> launchers;
  for (auto pid : TKel::FindProcessesByPath(Exe())) {
    const std::string cmdline = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find('\0') + 1 == cmdline.size()) launchers.push_back(pid);
  }
  ASSERT_EQ(launchers.size(), 1u);
  EXPECT_EQ(ProcessesOf(prog_ + "/bin/mysql/bin/mysqld"), 1u);
  std::size_t apacheParents = 0;
  for (auto pid : TKel::FindProcessesByPath(prog_ + "/bin/Apache/Apache")) {
    if (TKel::GetParentProcessId(pid) == launchers[0]) ++apacheParents;
  }
  EXPECT_EQ(apacheParents, 1u);
  kill(static_cast<pid_t>(launchers[0]), SIGTERM);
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
    fs::create_directories(medium);
    if (mount(prog_.c_str(), medium.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      GTEST_SKIP() << "skipped: a read-only bind mount is not allowed here (needs root): "
                   << std::strerror(errno);
    }
    mounted_ = medium;
    if (mount(nullptr, medium.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      GTEST_SKIP() << "skipped: the bind mount cannot be made read-only: " << std::strerror(errno);
    }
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
  EXPECT_EQ(ReadText(browserDir + "/args.txt"),
            "--app=http://127.0.0.1:" + std::to_string(ListenPort()) + "/help/\n" + bin + "\n");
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

TEST_F(ServersTest, BadInputStillEndsCleanly) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    const char* message;  // expected in the launcher's output, or empty
  };
  const std::vector<Case> cases = {
      {"port is not a number", [&] { SetConfig(ConfigIni("eighty")); },
       "'eighty' is not a valid integer value"},
      {"no web server binary", [&] { fs::remove(prog_ + "/bin/Apache/Apache"); }, ""},
      {"no PHP module", [&] { fs::remove(prog_ + "/bin/php/libphp.so"); }, ""},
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
    EXPECT_TRUE(startUpOver) << ReadText(dir_ + "/launcher.log");
    EXPECT_EQ(ProcessesOf(prog_ + "/bin/Apache/Apache"), 0u);
    StopAndExpectNothingLeft();
  }
}

#ifdef SITEBOX_LAUNCHER_NEEDS_DISPLAY
// The windows are a module the executable carries. A damaged one must not
// leave servers running without a window to end them from.
TEST_F(ServersTest, WindowsThatCannotLoadStopTheServersAgain) {
  TKel::UpdateDataResource(Exe(), "RES_GUI_WINDOWS", "not a shared object");
  StartLauncher();
  EXPECT_EQ(WaitLauncherEnd(60s), 0);
  EXPECT_NE(ReadText(dir_ + "/launcher.log").find("sitebox: cannot load the windows: "),
            std::string::npos)
      << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(ServerProcesses(), 0u);
  EXPECT_FALSE(fs::exists(WorkDir())) << WorkDir();
}
#endif

}  // namespace
}  // namespace sitebox

// With the windows built in, the launcher is its window and needs a display.
// Without one of ours, the tests run again on a virtual desktop of their own
// (listing them needs none).
int main(int argc, char** argv) {
#ifdef SITEBOX_LAUNCHER_NEEDS_DISPLAY
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  const char* display = std::getenv("DISPLAY");
  if (!listing && (display == nullptr || *display == '\0')) {
    std::vector<char*> args{const_cast<char*>(SITEBOX_WITH_DESKTOP)};
    std::string self = sitebox::TKel::GetExeFile();
    args.push_back(self.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(SITEBOX_WITH_DESKTOP, args.data());
    std::perror("with-desktop");
    return 1;
  }
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
