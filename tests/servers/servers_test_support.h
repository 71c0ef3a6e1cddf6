// What the tests with the real servers share. Each test copies the product
// folder that tools/make-product built into a sandbox of its own, gives it a
// Config.ini, starts its launcher, talks to its site over HTTP and stops it.
#pragma once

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

namespace sitebox::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct HttpReply {
  int status = 0;  // 0: no answer
  std::string body;
  std::string headers;  // the status line and header lines, as they came
};

// The header that carries the site key the web server of the generated
// httpd.conf `conf` (on `port`) asks for; empty when it asks for none.
inline std::string SiteKeyHeaderIn(const std::string& conf, int port) {
  const std::string cookie = "sitebox" + std::to_string(port) + "=";
  const auto at = conf.find(cookie);
  if (at == std::string::npos) return {};
  return "Cookie: " + conf.substr(at, conf.find('(', at) - at) + "\r\n";
}

// The header that carries the site key of the product run whose web server
// listens on `port`, as the product's window presents it; empty when that
// run asks for none. The run is found by its generated httpd.conf, in the
// work folders under $TMPDIR and under each user's own temporary folder
// (/tmp/sitebox-<uid>), where a launcher started as another user keeps it.
inline std::string SiteKeyHeader(int port) {
  std::vector<std::string> bases;
  if (const char* tmp = std::getenv("TMPDIR")) bases.emplace_back(tmp);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
    if (entry.path().filename().string().rfind("sitebox-", 0) == 0) {
      bases.push_back(entry.path().string());
    }
  }
  // A killed run of an earlier test may have left a work folder for the
  // same port: the newest configuration is the running one's.
  std::string newest;
  std::filesystem::file_time_type newestTime{};
  for (const std::string& base : bases) {
    for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
      const std::string file = entry.path().string() + "/httpd.conf";
      const std::string conf = ReadText(file);
      if (conf.find("Listen 127.0.0.1:" + std::to_string(port) + "\n") == std::string::npos) {
        continue;
      }
      const auto time = std::filesystem::last_write_time(file, ec);
      if (newest.empty() || time > newestTime) {
        newest = conf;
        newestTime = time;
      }
    }
  }
  return SiteKeyHeaderIn(newest, port);
}

// One request over a fresh connection; the server closes it after the reply.
// It names the host 127.0.0.1 and carries the site key as the window does,
// unless `headers` give a host or cookies of their own.
inline HttpReply Http(int port, const std::string& method, const std::string& path,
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
  std::string req = method + " " + path + " HTTP/1.0\r\n" +
                    (headers.find("Host:") == std::string::npos ? "Host: 127.0.0.1\r\n" : "") +
                    (headers.find("Cookie:") == std::string::npos ? SiteKeyHeader(port) : "") +
                    headers;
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
  reply.headers = all.substr(0, split);
  return reply;
}

// A field of a page's "name=value;" report: the value after "NAME=" at the
// start of the report or after a ';' or a line break, up to the next ';'.
inline std::string Field(const std::string& body, const std::string& name) {
  const std::string key = name + "=";
  std::size_t at = body.find(key);
  while (at != std::string::npos && at > 0 && body[at - 1] != ';' && body[at - 1] != '\n') {
    at = body.find(key, at + 1);
  }
  if (at == std::string::npos) return "<no " + name + ">";
  const std::size_t start = at + key.size();
  return body.substr(start, body.find(';', start) - start);
}

// Copies the product folder `product` into a fresh folder named after
// `prefix` in the temporary folder: `dir` is that folder, `prog` the copy
// (dir/p). The launcher's work folder lies in its temporary folder; each
// test gets its own (dir/tmp), so nothing of another run can get in the way.
inline void CopyProduct(const std::string& product, const std::string& prefix, std::string& dir,
                        std::string& prog) {
  std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  dir = tmpl;
  prog = dir + "/p";
  ASSERT_EQ(Sh("cp -a '" + product + "' '" + prog + "'"), 0);
  fs::create_directories(dir + "/tmp");
  setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
}

// The port the web server of the run whose work folder is `workDir` listens
// on, as its generated httpd.conf says; 0 while there is none.
inline int ListenPortIn(const std::string& workDir) {
  const std::string conf = ReadText(workDir + "/httpd.conf");
  const auto at = conf.find("Listen 127.0.0.1:");
  return at == std::string::npos ? 0 : std::atoi(conf.c_str() + at + 17);
}

// The launchers of executable `exe` running now: its processes without
// arguments (the splash window and the tools are the same program).
inline std::vector<pid_t> Launchers(const std::string& exe) {
  std::vector<pid_t> out;
  for (auto pid : TKel::FindProcessesByPath(exe)) {
    const std::string cmdline = ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find('\0') + 1 == cmdline.size()) out.push_back(static_cast<pid_t>(pid));
  }
  return out;
}

// Starts `exe` with `args` as the user would (a launcher, marked as
// re-launched, when `launcher` is set), its output appended to `log`;
// returns its pid, which the caller reaps.
inline pid_t StartExe(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& log, bool launcher) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen(log.c_str(), "a", stdout) == nullptr ||
        freopen(log.c_str(), "a", stderr) == nullptr) {
      _exit(127);
    }
    if (launcher) setenv(kShowEnvVar, std::to_string(kRelaunchShowCode).c_str(), 1);
    std::string path = exe;
    std::vector<std::string> keep = args;
    std::vector<char*> argv{path.data()};
    for (auto& a : keep) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// Whether child `pid` has ended (and reaps it).
inline bool Ended(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

// Ends whatever runs these programs, so the next test starts clean.
inline void KillAll(const std::vector<std::string>& exes) {
  for (const auto& exe : exes) {
    for (auto pid : TKel::FindProcessesByPath(exe)) kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

// A test that copies a product folder (CopyProduct, into dir_ and prog_)
// and starts the copy's executable itself: launchers, tools and workers,
// each reaped, and whatever of the copy still runs ended before the copy is
// removed.
class CopiedProductTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int round = 0; round < 2; ++round) {
      KillAll({Exe(), prog_ + "/bin/Apache/Apache", prog_ + "/bin/mysql/bin/mysqld"});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (pid_t p : children_) waitpid(p, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
    unsetenv("TMPDIR");
  }

  std::string Exe() const { return prog_ + "/sitebox"; }
  std::string WorkDir() const { return dir_ + "/tmp/" + TKel::Md5Hex(Exe()); }
  // Starts the executable with `args` (a launcher when `launcher` is set),
  // its output in run.log; returns its pid.
  pid_t Start(const std::vector<std::string>& args, bool launcher = false) {
    const pid_t pid = StartExe(Exe(), args, dir_ + "/run.log", launcher);
    children_.push_back(pid);
    return pid;
  }

  std::string dir_, prog_;
  std::vector<pid_t> children_;
};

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

inline std::string ConfigIni(const std::string& port, const std::string& copy = "0") {
  return "[INI]\nfullscreen=0\ntitle=Test product\nport=" + port +
         "\nip=127.0.0.1\ncopyfilestoharddisk=" + copy + "\nbrand=0";
}

class ServersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(std::string(SITEBOX_PRODUCT_TEMPLATE) + "/sitebox"))
        << "the product folder is made by the servers_make_product test";
    CopyProduct(SITEBOX_PRODUCT_TEMPLATE, "sitebox-srv", dir_, prog_);
    if (HasFatalFailure()) return;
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
    KillAll(ServerExes());
    KillAll({Exe()});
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
    return ListenPortIn(WorkDir());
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

  // Shows the folder `source` read-only at dir_/medium, as a disc would be,
  // until the test ends. Empty when done, else why it could not be (a test
  // skips with it: the mounts need root).
  std::string MountReadOnlyMedium(const std::string& source) {
    const std::string medium = dir_ + "/medium";
    fs::create_directories(medium);
    if (mount(source.c_str(), medium.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::string("skipped: a read-only bind mount is not allowed here (needs root): ") +
             std::strerror(errno);
    }
    mounted_ = medium;
    if (mount(nullptr, medium.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return std::string("skipped: the bind mount cannot be made read-only: ") +
             std::strerror(errno);
    }
    return {};
  }

  std::string dir_, prog_, mounted_;
  std::string exeName_ = "sitebox";
  int webPort_ = 0;
  pid_t launcher_ = 0;
};

}  // namespace sitebox::test
