// The stack with the real servers: each test copies the product folder that
// tools/make-product built into a sandbox of its own, gives it a Config.ini,
// starts its launcher, talks to its site over HTTP and stops it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KelClass.h"
#include "ini.h"
#include "rebrand_builder.h"
#include "resfile.h"
#include "server_config.h"
#include "test_support.h"

namespace sitebox {
namespace {

using test::ReadText;
using test::Sh;
using test::WaitFor;
using test::WriteText;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string body;
};

// One request over a fresh connection; the server closes it after the reply.
HttpReply Http(int port, const std::string& method, const std::string& path,
               const std::string& form = "", const std::string& headers = "") {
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
  std::string req = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers;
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

// The ids of `root` and of all its descendants.
std::vector<std::uint32_t> ProcessTree(std::uint32_t root) {
  std::vector<std::uint32_t> all, tree{root};
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") == std::string::npos) {
      all.push_back(static_cast<std::uint32_t>(std::stoul(name)));
    }
  }
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (std::uint32_t pid : all) {
      if (TKel::GetParentProcessId(pid) == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

// The shared libraries (canonical paths) that process `pid` has mapped.
std::set<std::string> MappedLibraries(std::uint32_t pid) {
  std::set<std::string> out;
  std::istringstream maps(ReadText("/proc/" + std::to_string(pid) + "/maps"));
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    if (file.find(".so") == std::string::npos) continue;
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec);
    if (!ec) out.insert(real.string());
  }
  return out;
}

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
    return prog_ + "/" + exeName_;
  }
  void SetConfig(const std::string& text) {
    TKel::UpdateDataResource(Exe(), "RES_CONFIG_INI", text);
  }
  std::string WorkDir() const {
    return TKel::GetTempDir() + "/" + TKel::Md5Hex(fs::canonical(Exe()).string());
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
  // output in launcher.log. `inChild` runs in the child before the launcher
  // starts there; it may only make system calls on what the parent prepared.
  void StartLauncher(const std::function<void()>& inChild = {}) {
    const std::string exe = Exe();
    const std::string log = dir_ + "/launcher.log";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      if (inChild) inChild();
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
    EXPECT_EQ(WaitLauncherEnd(60s), 0) << ReadText(dir_ + "/launcher.log");
    EXPECT_EQ(ServerProcesses(), 0u);
    EXPECT_FALSE(fs::exists(WorkDir())) << Listing(WorkDir());
  }
  // What a folder holds, one path a line, for a failure's message.
  static std::string Listing(const std::string& folder) {
    std::string text = folder + ":\n";
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      text += "  " + it->path().string() + "\n";
    }
    return text;
  }

  // The Rebrand command's folder, written from the product into
  // dir_/rebranded: its own title, the port of this test, brand mode.
  std::string BuildRebranded() {
    const std::string brand = dir_ + "/Brand.ini";
    WriteText(brand,
              "[INI]\ntitle=\"Rebranded shop\"\ntoolbar=1\nstatusbar=1\ntrayicon=0\n"
              "fullscreen=0\nip=127.0.0.1\nport=" +
                  std::to_string(webPort_) + "\ncopyfilestoharddisk=0\nbrand=1\n");
    const std::string output = dir_ + "/rebranded";
    fs::create_directories(output);
    fs::create_directories(dir_ + "/work");
    RebrandInputs in;
    in.values.outputdir = output;
    in.values.port = webPort_;
    in.exeFile = Exe();
    in.programDir = prog_ + "/";
    in.brandFile = brand;
    in.workDir = dir_ + "/work";
    in.documentsDir = dir_ + "/Documents";
    CopyProgress progress;
    EXPECT_EQ(BuildRebrandedFolder(in, progress), output);
    return output;
  }

  std::string dir_, prog_, mounted_;
  std::string exeName_ = "sitebox";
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

TEST_F(ServersTest, ARebrandedCopyRunsFromAReadOnlyMedium) {
  const std::string output = BuildRebranded();
  const std::string medium = dir_ + "/medium";
  fs::create_directories(medium);
  if (mount(output.c_str(), medium.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "skipped: a read-only bind mount is not allowed here (needs root): "
                 << std::strerror(errno);
  }
  mounted_ = medium;
  if (mount(nullptr, medium.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    GTEST_SKIP() << "skipped: the bind mount cannot be made read-only: " << std::strerror(errno);
  }
  prog_ = medium;
  exeName_ = "runme";
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(Key("Config.ini", "INI", "title"), "Rebranded shop");
  EXPECT_EQ(Key("Config.ini", "INI", "brand"), "1");
  EXPECT_TRUE(fs::exists(Work("bin/Apache/Apache")));
  EXPECT_EQ(Sign("written-by-a-rebranded-copy").status, 200);
  StopAndExpectNothingLeft();
}

#ifdef SITEBOX_LAUNCHER_NEEDS_DISPLAY
// xprop draws icons as text pictures unless told the property's format.
constexpr const char* kIconAsNumbers = " -notype -f _NET_WM_ICON 32c _NET_WM_ICON";

// The 48-pixel, 32-bit image of an .ico file as ARGB values, top row first.
std::vector<std::uint32_t> Argb48(const std::string& icoFile) {
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(icoFile[at]) |
                                      static_cast<unsigned char>(icoFile[at + 1]) << 8 |
                                      static_cast<unsigned char>(icoFile[at + 2]) << 16 |
                                      static_cast<unsigned char>(icoFile[at + 3]) << 24);
  };
  const std::size_t count = static_cast<unsigned char>(icoFile[4]);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    if (static_cast<unsigned char>(icoFile[e]) != 48 || icoFile[e + 6] != 32) continue;
    const std::size_t dib = u32(e + 12);
    std::vector<std::uint32_t> out(48 * 48);
    for (std::size_t y = 0; y < 48; ++y) {
      for (std::size_t x = 0; x < 48; ++x) {
        // Rows are stored bottom-up, pixels as B, G, R, A.
        const std::uint32_t bgra = u32(dib + 40 + ((47 - y) * 48 + x) * 4);
        out[y * 48 + x] = bgra;  // little-endian BGRA reads as 0xAARRGGBB
      }
    }
    return out;
  }
  return {};
}

// The rebranded copy's window: the icon patched into runme (the built-in CD
// icon, as no icon was chosen), brand mode, the configured title.
TEST_F(ServersTest, ARebrandedCopysWindowShowsTheCdIcon) {
  const std::vector<std::uint32_t> want = Argb48(*res::LoadDataResourceFrom(Exe(), "RES_CD"));
  ASSERT_EQ(want.size(), 48u * 48u);
  const std::string output = BuildRebranded();
  prog_ = output;
  exeName_ = "runme";
  setenv("SITEBOX_TRACE", "1", 1);
  StartLauncher();
  unsetenv("SITEBOX_TRACE");
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(Key("Config.ini", "INI", "title"), "Rebranded shop");
  EXPECT_EQ(Key("Config.ini", "INI", "brand"), "1");
  std::string window;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (ReadText(dir_ + "/launcher.log").find(" ready") == std::string::npos) return false;
        std::istringstream ids(test::Output("xdotool search --onlyvisible --pid " +
                                            std::to_string(launcher_) + " 2>/dev/null"));
        std::string id;
        while (ids >> id) {
          if (test::Output("xprop -id " + id + kIconAsNumbers).find("= 48, 48") !=
              std::string::npos) {
            window = id;
          }
        }
        return !window.empty();
      },
      30s))
      << ReadText(dir_ + "/launcher.log");
  if (const char* shot = std::getenv("SITEBOX_SCREENSHOT")) {
    Sh("sleep 2; import -window root '" + std::string(shot) + "'");
  }
  // _NET_WM_ICON: width, height, then ARGB values, each icon in turn.
  std::string icon = test::Output("xprop -id " + window + kIconAsNumbers);
  icon = icon.substr(icon.find("= 48, 48,") + 9);
  std::vector<std::uint32_t> got;
  std::istringstream values(icon);
  std::string v;
  while (got.size() < want.size() && std::getline(values, v, ',')) {
    got.push_back(static_cast<std::uint32_t>(std::stoul(v)));
  }
  ASSERT_EQ(got.size(), want.size());
  int compared = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if ((want[i] >> 24) != 0xff) continue;  // edges blend with alpha; compare the opaque
    ++compared;
    EXPECT_EQ(got[i], want[i]) << "pixel " << i % 48 << "," << i / 48;
    if (got[i] != want[i]) break;
  }
  EXPECT_GT(compared, 1000);
  StopAndExpectNothingLeft();
}
#endif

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
    EXPECT_EQ(ReadText(browserDir + "/args.txt"),
              "--app=http://127.0.0.1:" + std::to_string(ListenPort()) + "/\n");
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

// PHP applications connect to "localhost", which mysqli and PDO take to mean
// a Unix socket. It must be the product's own database server's, also when
// the temporary folder's path is too long for a socket path, and never the
// socket of a server at the system's default path.
TEST_F(ServersTest, LocalhostReachesTheProductsOwnDatabase) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "skipped: the decoy at the system's socket path needs a mount namespace (root)";
  }
  WriteText(prog_ + "/www/localhost.php", R"php(<?php
mysqli_report(MYSQLI_REPORT_OFF);
$m = @new mysqli('localhost', 'root', '', 'demo');
if ($m->connect_errno) { echo "mysqli failed: ", $m->connect_error, "\n"; exit; }
$m->query("INSERT INTO guestbook (message) VALUES ('by-mysqli')");
try {
  $p = new PDO('mysql:host=localhost;dbname=demo', 'root', '');
  $p->exec("INSERT INTO guestbook (message) VALUES ('by-pdo')");
} catch (PDOException $e) {
  echo "pdo failed: ", $e->getMessage(), "\n";
  exit;
}
$n = $m->query("SELECT COUNT(*) FROM guestbook WHERE message LIKE 'by-%'")->fetch_row()[0];
echo "rows: $n\n";
)php");
  const std::string longTmp = dir_ + "/" + std::string(70, 't');
  fs::create_directories(longTmp);
  struct Case {
    const char* name;
    std::string tmp;
    bool socketInWork;
  } cases[] = {{"ordinary temporary folder", dir_ + "/tmp", true},
               {"temporary folder too long for a socket path", longTmp, false}};
  int expectedRows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("TMPDIR", c.tmp.c_str(), 1);
    // A server at the system's default path, as far as the launcher can
    // see: a listening socket there in a mount namespace of its own.
    const int decoy = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(decoy, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/run/mysqld/mysqld.sock");
    StartLauncher([&] {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "/run/mysqld", "tmpfs", 0, nullptr) != 0 ||
          bind(decoy, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          listen(decoy, 4) != 0) {
        _exit(126);
      }
    });
    ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
    EXPECT_EQ(Key("my.ini", "mysqld", "socket").rfind(WorkDir() + "/", 0) == 0, c.socketInWork)
        << Key("my.ini", "mysqld", "socket");
    for (const char* key :
         {"mysql.default_socket", "mysqli.default_socket", "pdo_mysql.default_socket"}) {
      EXPECT_NE(ReadText(Work("php.ini")).find(key), std::string::npos) << key;
    }
    const HttpReply page = Http(ListenPort(), "GET", "/localhost.php");
    expectedRows += 2;
    EXPECT_EQ(page.body, "rows: " + std::to_string(expectedRows) + "\n");
    // Both rows are in the product's database, as its own pages see it.
    const std::string book = Http(ListenPort(), "GET", "/guestbook.php").body;
    EXPECT_NE(book.find("by-mysqli"), std::string::npos);
    EXPECT_NE(book.find("by-pdo"), std::string::npos);
    pollfd pending{decoy, POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 0), 0) << "something connected to the system's socket path";
    close(decoy);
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

// A product runs on a desktop that has none of the packages it was made from:
// with the system's copies of the servers, their modules and the libraries the
// product carries hidden, the site still writes and reads its database.
TEST_F(ServersTest, RunsWithoutTheSystemsServerPackages) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "skipped: hiding the system's files needs a mount namespace (root)";
  }
  // An ordinary run first, to learn which system libraries the launcher and
  // its window load (those stay: a desktop has them for the window) and which
  // the servers load from outside the product (those go, with the system's
  // copies of every library the product carries).
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
#ifdef SITEBOX_LAUNCHER_NEEDS_DISPLAY
  // The window loads part of its libraries (the graphics drivers) only when
  // it draws its first page, which the splash waits for.
  ASSERT_TRUE(WaitFor(
      [&] { return ReadText(dir_ + "/launcher.log").find(" splash-closed") != std::string::npos; },
      60s))
      << ReadText(dir_ + "/launcher.log");
#endif
  std::set<std::string> windowLibraries, serverLibraries;
  const std::vector<std::string> servers = ServerExes();
  const std::string product = fs::canonical(prog_).string() + "/";
  for (std::uint32_t pid : ProcessTree(static_cast<std::uint32_t>(launcher_))) {
    const std::string exe = TKel::GetProcessImagePath(pid);
    if (std::find(servers.begin(), servers.end(), exe) == servers.end()) {
      windowLibraries.merge(MappedLibraries(pid));
      continue;
    }
    for (const std::string& lib : MappedLibraries(pid)) {
      if (lib.rfind(product, 0) != 0) serverLibraries.insert(lib);
    }
  }
  StopAndExpectNothingLeft();

  std::vector<std::string> hideFiles = {"/usr/sbin/apache2", "/usr/sbin/mariadbd"};
  const std::vector<std::string> hideFolders = {"/usr/lib/apache2", "/usr/lib/php",
                                                "/usr/share/mysql"};
  std::error_code none;
  for (const auto& entry : fs::directory_iterator(prog_ + "/bin/lib", none)) {
    for (const char* dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                            "/usr/lib64", "/lib", "/usr/lib", "/usr/local/lib"}) {
      std::error_code ec;
      const fs::path copy = fs::canonical(fs::path(dir) / entry.path().filename(), ec);
      if (!ec) serverLibraries.insert(copy.string());
    }
  }
  std::set<std::string> systemCopies;
  for (const std::string& lib : serverLibraries) {
    if (windowLibraries.count(lib) == 0) systemCopies.insert(lib);
  }
  ASSERT_FALSE(systemCopies.empty()) << "the product carries no library the system also has";
  hideFiles.insert(hideFiles.end(), systemCopies.begin(), systemCopies.end());
  const std::string emptyFile = dir_ + "/empty-file", emptyFolder = dir_ + "/empty-folder";
  WriteText(emptyFile, "");
  fs::create_directories(emptyFolder);

  // Each hidden file or folder is another empty one, in a mount namespace of
  // the launcher's own, which its servers inherit.
  StartLauncher([&] {
    auto fail = [](const std::string& what) {
      const std::string msg = "cannot hide " + what + "\n";
      (void)!write(2, msg.data(), msg.size());
      _exit(126);
    };
    if (unshare(CLONE_NEWNS) != 0) fail("anything: no mount namespace");
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("/");
    for (const auto& f : hideFiles) {
      if (mount(emptyFile.c_str(), f.c_str(), nullptr, MS_BIND, nullptr) != 0) fail(f);
    }
    for (const auto& d : hideFolders) {
      if (fs::exists(d) && mount(emptyFolder.c_str(), d.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        fail(d);
      }
    }
  });
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log") << "\n"
                             << ReadText(Work("error.log")) << ReadText(Work("mysqld.err"));
  const HttpReply signed_ = Sign("without-the-system-packages");
  EXPECT_NE(signed_.body.find("Saved as entry"), std::string::npos) << signed_.body;
  EXPECT_NE(Http(ListenPort(), "GET", "/guestbook.php").body.find("without-the-system-packages"),
            std::string::npos);
  StopAndExpectNothingLeft();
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
    if (getpwnam(name) == nullptr) {
      ASSERT_EQ(
          Sh(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + name),
          0);
    }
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

// The product's folder name is the user's choice. Whatever the generated files
// and command lines can carry works; what they cannot is refused, with a
// message, before any server starts.
TEST_F(ServersTest, FolderNamesThatLookLikeSyntax) {
  struct Case {
    const char* name;
    const char* refusal;  // expected in the launcher's output, or empty: it runs
  } cases[] = {
      {"with blank, 'quote' ${x} $x and \\ backslash", ""},
      {"with \"double quotes\"", "its path holds a double quote"},
      {"with a line\nbreak", "its path holds a line break"},
  };
  // A variable the web server or PHP would put in place of "${x}".
  setenv("x", "/elsewhere", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string renamed = dir_ + "/" + c.name;
    fs::rename(prog_, renamed);
    prog_ = renamed;
    std::error_code ec;
    fs::remove(dir_ + "/launcher.log", ec);
    StartLauncher();
    if (*c.refusal == '\0') {
      ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log") << ReadText(Work("error.log"));
      EXPECT_NE(Sign("from-an-odd-folder").body.find("Saved as entry"), std::string::npos);
      EXPECT_NE(Http(ListenPort(), "GET", "/guestbook.php").body.find("from-an-odd-folder"),
                std::string::npos);
    } else {
      ASSERT_TRUE(WaitFor(
          [&] { return ReadText(dir_ + "/launcher.log").find(c.refusal) != std::string::npos; },
          30s))
          << ReadText(dir_ + "/launcher.log");
      EXPECT_NE(
          ReadText(dir_ + "/launcher.log").find("The folder \"" + fs::canonical(prog_).string()),
          std::string::npos);
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(ServerProcesses(), 0u);
    }
    StopAndExpectNothingLeft();
  }
  unsetenv("x");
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

// phpMyAdmin as tools/make-product sets it up logs in as root by itself. It
// must answer loopback clients only, whatever the web server listens on. No
// other host is ever sent anything here: a second web server on the product's
// generated configuration takes the client address from a header, as behind
// a proxy, so that the refusal rule is evaluated for a documentation address
// (192.0.2.10) while every byte goes over the loopback interface.
TEST_F(ServersTest, PhpMyAdminAnswersLoopbackClientsOnly) {
  std::error_code ec;
  fs::remove_all(prog_, ec);
  ASSERT_EQ(Sh("cp -a '" + std::string(SITEBOX_PMA_PRODUCT_TEMPLATE) + "' '" + prog_ + "'"), 0);
  SetConfig(ConfigIni(std::to_string(webPort_)));
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");

  // From this machine the page comes, logged in.
  const HttpReply own = Http(ListenPort(), "GET", "/phpmyadmin/index.php");
  EXPECT_EQ(own.status, 200) << own.body.substr(0, 2000);
  EXPECT_NE(own.body.find("phpMyAdmin"), std::string::npos) << own.body.substr(0, 2000);

  const std::string conf = ReadText(Work("httpd.conf"));
  const std::string listen = "Listen 127.0.0.1:" + std::to_string(ListenPort());
  const auto at = conf.find(listen);
  ASSERT_NE(at, std::string::npos) << conf;
  const int probePort = TKel::FindFreePort(ListenPort() + 1, true);
  std::string probe = conf;
  probe.replace(at, listen.size(), "Listen 127.0.0.1:" + std::to_string(probePort));
  for (const char* own : {"PidFile ", "ErrorLog ", "DefaultRuntimeDir "}) {
    const auto line = probe.find(own);
    ASSERT_NE(line, std::string::npos) << own;
    probe.erase(line, probe.find('\n', line) - line + 1);
  }
  fs::create_directories(dir_ + "/probe");
  probe = "PidFile \"" + dir_ + "/probe/httpd.pid\"\nErrorLog \"" + dir_ +
          "/probe/error.log\"\nDefaultRuntimeDir \"" + dir_ + "/probe\"\n" + probe +
          "LoadModule remoteip_module /usr/lib/apache2/modules/mod_remoteip.so\n"
          "RemoteIPHeader X-Probe-Client\nRemoteIPInternalProxy 127.0.0.1\n";
  WriteText(dir_ + "/probe/httpd.conf", probe);
  const std::string apache = prog_ + "/bin/Apache/Apache";
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    // A session of its own, as the launcher gives its servers: the web
    // server's parent ends its children by signalling its whole group.
    setsid();
    setenv("PHPRC", WorkDir().c_str(), 1);
    setenv("PHP_INI_SCAN_DIR", "", 1);
    const std::string root = prog_ + "/bin/Apache";
    const std::string file = dir_ + "/probe/httpd.conf";
    execl(apache.c_str(), apache.c_str(), "-d", root.c_str(), "-f", file.c_str(), "-D",
          "FOREGROUND", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Up once it has written its pid file and answers (and still runs: the
  // port could have been taken by another program meanwhile).
  const bool up = WaitFor(
                      [&] {
                        return fs::exists(dir_ + "/probe/httpd.pid") &&
                               Http(probePort, "GET", "/robots.txt").status != 0;
                      },
                      30s) &&
                  waitpid(server, nullptr, WNOHANG) == 0;

  struct Case {
    const char* path;
    const char* client;
    int status;
  };
  const Case cases[] = {
      {"/phpmyadmin/index.php", "192.0.2.10", 403},
      {"/phpmyadmin/", "192.0.2.10", 403},
      {"/phpmyadmin", "192.0.2.10", 403},
      {"//phpmyadmin/index.php", "192.0.2.10", 403},
      {"/./phpmyadmin/favicon.ico", "192.0.2.10", 403},
      {"/phpmyadmin/show_config_errors.php", "192.0.2.10", 403},
      {"/phpmyadmin/favicon.ico", "192.0.2.10", 403},
      {"/phpmyadmin/favicon.ico", "2001:db8::10", 403},
      // The same requests from loopback addresses pass the same route.
      {"/phpmyadmin/favicon.ico", "127.0.0.1", 200},
      {"/phpmyadmin/favicon.ico", "127.0.0.2", 200},
      {"/phpmyadmin/favicon.ico", "::1", 200},
      {"/phpmyadmin/index.php", "127.0.0.1", 200},
      // The site itself stays open to whoever the server listens for.
      {"/", "192.0.2.10", 200},
  };
  if (up) {
    for (const Case& c : cases) {
      const HttpReply r =
          Http(probePort, "GET", c.path, "", "X-Probe-Client: " + std::string(c.client) + "\r\n");
      EXPECT_EQ(r.status, c.status) << c.path << " from " << c.client;
    }
  }
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
  ASSERT_TRUE(up) << ReadText(dir_ + "/probe/error.log") << probe;
  StopAndExpectNothingLeft();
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
