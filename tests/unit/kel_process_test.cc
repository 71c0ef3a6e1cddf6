// Process control, against real child processes.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "KelClass.h"
#include "test_support.h"

namespace sitebox {
namespace {

namespace fs = std::filesystem;
using test::WaitFor;

class ProcessTest : public test::Sandbox {
 protected:
  // A private copy of the child program, so that path matching sees only ours.
  std::string CopyChild(const std::string& name = "child") {
    std::string path = Path(name);
    fs::copy_file(REPORT_CHILD, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  std::uint32_t StartSleeper(const std::string& exe, int ms,
                             ChildLifetime life = ChildLifetime::kIndependent) {
    setenv("REPORT_CHILD_SLEEP_MS", std::to_string(ms).c_str(), 1);
    std::uint32_t pid = TKel::RunProcess(exe, "", SW_HIDE, "", life);
    unsetenv("REPORT_CHILD_SLEEP_MS");
    return pid;
  }
  void TearDown() override {
    for (auto pid : started_) TKel::KillProcess(pid);
    Sandbox::TearDown();
  }
  std::vector<std::uint32_t> started_;
};

TEST_F(ProcessTest, ChildGetsSplitArgumentsFolderAndCleanEnvironment) {
  std::string exe = CopyChild();
  fs::create_directories(Path("start here"));
  setenv("REPORT_CHILD_OUT", Path("report").c_str(), 1);
  setenv(kShowEnvVar, "6005", 1);    // must never reach a child that is not ours
  setenv("PHPRC", "/inherited", 1);  // what we set, every child inherits
  // Only the child it is handed to may skip flushing a file, never a child
  // of a child.
  setenv(kUnflushedTargetEnvVar, "/inherited/runme", 1);
  TKel::RunProcessAndWait("\"" + exe + "\"", "-f \"a b\"  x\"y z\"", SW_HIDE, Path("start here"));
  EXPECT_EQ(Get("report"), "cwd=" + Path("start here") +
                               "\narg=-f\narg=a b\narg=xy z\nSITEBOX_SHOWCMD=<unset>\n"
                               "SITEBOX_UNFLUSHED_TARGET=<unset>\nPHPRC=/inherited\n"
                               "stdin_tty=0\nsid_is_self=1\n");
  TKel::RunProcessAndWait(exe, "", SW_HIDE, "",
                          {std::string(kUnflushedTargetEnvVar) + "=/out/runme", "PHPRC=/given"});
  EXPECT_NE(Get("report").find("\nSITEBOX_UNFLUSHED_TARGET=/out/runme\n"), std::string::npos);
  EXPECT_NE(Get("report").find("\nPHPRC=/given\n"), std::string::npos) << Get("report");
  unsetenv(kShowEnvVar);
  unsetenv(kUnflushedTargetEnvVar);
  unsetenv("PHPRC");

  // A start folder that does not exist: the child inherits ours.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  TKel::RunProcessAndWait(exe, "", SW_SHOWNORMAL, Path("missing"));
  EXPECT_NE(Get("report").find(std::string("cwd=") + cwd + "\n"), std::string::npos);
  EXPECT_NE(Get("report").find("sid_is_self=0"), std::string::npos);
  unsetenv("REPORT_CHILD_OUT");
}

TEST_F(ProcessTest, MissingProgramGivesZeroAndNothingRuns) {
  EXPECT_EQ(TKel::RunProcess(Path("nope"), "", SW_HIDE), 0u);
  EXPECT_EQ(TKel::RunProcess("", "", SW_HIDE), 0u);
  EXPECT_EQ(TKel::RunProcessAndWait(Path("nope"), "", SW_HIDE), -1);  // returns at once
}

// Whoever waits for a child learns how it ended: its exit code, or 128 plus
// the signal that ended it.
TEST_F(ProcessTest, WaitingGivesTheChildsExitStatus) {
  const struct {
    const char* script;
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -9 $$", 128 + 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(TKel::RunProcessAndWait("/bin/sh", std::string("-c \"") + c.script + "\"", SW_HIDE),
              c.status)
        << c.script;
  }
}

// The child starts sharing our memory, with every signal blocked around its
// start and our handlers put back to the defaults in it: what it runs with
// must still be what a plain fork and exec gave, whatever our own state.
TEST_F(ProcessTest, ChildStartsWithOurIgnoredSignalsAndNothingBlocked) {
  struct sigaction handled {};
  handled.sa_handler = +[](int) {};
  struct sigaction oldUsr1 {};
  ASSERT_EQ(sigaction(SIGUSR1, &handled, &oldUsr1), 0);
  void (*oldUsr2)(int) = signal(SIGUSR2, SIG_IGN);
  sigset_t term, oldMask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &oldMask);
  const std::uint32_t pid = StartSleeper(CopyChild(), 20000);
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
  signal(SIGUSR2, oldUsr2);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  ASSERT_NE(pid, 0u);

  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::map<std::string, unsigned long long> masks;
  for (std::string line; std::getline(status, line);) {
    for (const char* name : {"SigBlk", "SigIgn", "SigCgt"}) {
      if (line.rfind(std::string(name) + ":", 0) == 0) {
        masks[name] = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
      }
    }
  }
  auto bit = [](int sig) { return 1ull << (sig - 1); };
  EXPECT_EQ(masks.at("SigBlk"), 0u);
  EXPECT_NE(masks.at("SigIgn") & bit(SIGUSR2), 0u);
  EXPECT_EQ(masks.at("SigIgn") & bit(SIGUSR1), 0u);
  EXPECT_EQ(masks.at("SigCgt") & bit(SIGUSR1), 0u);
  EXPECT_TRUE(TKel::KillProcess(pid));
}

// A script without a "#!" line runs in the shell, as exec's own fallback
// runs it.
TEST_F(ProcessTest, ScriptWithoutInterpreterLineRuns) {
  Put("plain script", "echo \"$1\" > \"$2\"\n");
  chmod(Path("plain script").c_str(), 0755);
  TKel::RunProcessAndWait(Path("plain script"), "ran \"" + Path("out") + "\"", SW_HIDE);
  EXPECT_EQ(Get("out"), "ran\n");
}

TEST_F(ProcessTest, ExistenceKillingAndZombies) {
  EXPECT_FALSE(TKel::ProcessExists(-1));
  EXPECT_FALSE(TKel::ProcessExists(0));
  std::uint32_t pid = StartSleeper(CopyChild(), 20000);
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(TKel::ProcessExists(static_cast<std::int32_t>(pid)));
  EXPECT_EQ(TKel::GetParentProcessId(pid), TKel::GetCurrentPid());
  EXPECT_NE(TKel::GetProcessStartTime(pid), 0u);
  EXPECT_TRUE(TKel::KillProcess(pid));
  // The ended child is reaped, never left as a zombie that looks alive.
  EXPECT_TRUE(WaitFor([&] { return !TKel::ProcessExists(static_cast<std::int32_t>(pid)); }));
  EXPECT_FALSE(TKel::KillProcess(pid));
  EXPECT_EQ(TKel::GetProcessStartTime(pid), 0u);

  // A child that ends by itself is gone too.
  std::uint32_t quick = StartSleeper(CopyChild("quick"), 0);
  EXPECT_TRUE(WaitFor([&] { return !TKel::ProcessExists(static_cast<std::int32_t>(quick)); }));
}

TEST_F(ProcessTest, FindByCanonicalPathInListOrder) {
  std::string exe = CopyChild();
  std::uint32_t a = StartSleeper(exe, 20000);
  std::uint32_t b = StartSleeper(exe, 20000);
  started_ = {a, b};
  ASSERT_TRUE(a && b);
  fs::create_directories(Path("sub"));
  fs::create_symlink(exe, Path("link"));
  TCardinalArray expected = {std::min(a, b), std::max(a, b)};
  for (const std::string& form : {exe, Path("sub/../child"), Path("link")}) {
    EXPECT_EQ(TKel::FindProcessesByPath(form), expected) << form;
    EXPECT_EQ(TKel::FindProcessByPath(form), expected.front()) << form;
  }
  EXPECT_TRUE(TKel::FindProcessesByPath(CopyChild("other")).empty());
  EXPECT_EQ(TKel::FindProcessByPath(Path("missing")), 0u);

  // Once the file is gone, its processes run no existing file and match nothing.
  fs::remove(exe);
  EXPECT_TRUE(TKel::FindProcessesByPath(exe).empty());
  CopyChild();  // a new file under the old name is another file
  EXPECT_TRUE(TKel::FindProcessesByPath(exe).empty());
  EXPECT_EQ(TKel::GetProcessImagePath(a), "");
}

TEST_F(ProcessTest, ChildrenThatEndWithTheParentDieWhenItIsKilled) {
  std::string exe = CopyChild();
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    std::uint32_t pids[2] = {StartSleeper(exe, 30000, ChildLifetime::kEndsWithParent),
                             StartSleeper(exe, 30000, ChildLifetime::kIndependent)};
    ssize_t n = write(pipefd[1], pids, sizeof pids);
    (void)n;
    pause();
    _exit(0);
  }
  std::uint32_t pids[2] = {};
  ASSERT_EQ(read(pipefd[0], pids, sizeof pids), static_cast<ssize_t>(sizeof pids));
  started_ = {pids[1]};
  kill(middle, SIGKILL);
  waitpid(middle, nullptr, 0);
  EXPECT_TRUE(WaitFor([&] { return !TKel::ProcessExists(static_cast<std::int32_t>(pids[0])); }));
  EXPECT_TRUE(TKel::ProcessExists(static_cast<std::int32_t>(pids[1])));
  close(pipefd[0]);
  close(pipefd[1]);
}

// A browser command is often a script that starts the real browser under
// another path: by exec, as a child it waits for, or in the background before
// it ends. Every such process is found through the group the start leads and
// the descendants of what was found before; nothing else is.
TEST_F(ProcessTest, FamilyOfAStartFollowsScriptsAndTheirChildren) {
  std::string sleeper = CopyChild("browser");
  struct Case {
    const char* name;
    const char* script;  // $1: the long-running program, $2: its pid file
    bool scriptEnds;     // before the long-running program does
  };
  const Case cases[] = {
      {"exec", "exec \"$1\"\n", false},
      {"child it waits for", "\"$1\" & echo $! > \"$2\"; wait\n", false},
      {"background, then the script ends", "\"$1\" & echo $! > \"$2\"\n", true},
      // Leaves the group for a session of its own; found as the child of the
      // script while that runs, and still after the script has ended.
      {"own session",
       "setsid \"$1\" & echo $! > \"$2\"; while [ ! -e \"$2.go\" ]; do sleep 0.05; done\n", true},
  };
  const std::uint32_t unrelated = StartSleeper(sleeper, 30000);
  started_.push_back(unrelated);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pidFile = Path("pid");
    std::error_code ec;
    fs::remove(pidFile, ec);
    fs::remove(pidFile + ".go", ec);
    Put("start.sh", std::string("#!/bin/sh\n") + c.script);
    fs::permissions(Path("start.sh"), fs::perms::owner_all);
    setenv("REPORT_CHILD_SLEEP_MS", "30000", 1);
    const std::uint32_t script =
        TKel::RunProcess(Path("start.sh"), "\"" + sleeper + "\" \"" + pidFile + "\"", SW_SHOWNORMAL,
                         "", ChildLifetime::kIndependentGroup);
    unsetenv("REPORT_CHILD_SLEEP_MS");
    ASSERT_NE(script, 0u);
    started_.push_back(script);
    // The long-running process: the script itself after exec, else the one
    // whose id it wrote.
    std::uint32_t browser = script;
    if (std::string(c.name) != "exec") {
      ASSERT_TRUE(WaitFor([&] { return !Get("pid").empty(); }));
      browser = static_cast<std::uint32_t>(std::stoul(Get("pid")));
      started_.push_back(browser);
    }
    TCardinalArray family;
    ASSERT_TRUE(WaitFor([&] {
      family = TKel::FindProcessFamily(script, family.empty() ? TCardinalArray{script} : family);
      return std::find(family.begin(), family.end(), browser) != family.end();
    }));
    if (c.scriptEnds) {
      Put("pid.go", "");
      ASSERT_TRUE(WaitFor([&] {
        family = TKel::FindProcessFamily(script, family);
        return !TKel::ProcessExists(static_cast<std::int32_t>(script));
      }));
    }
    family = TKel::FindProcessFamily(script, family);
    EXPECT_NE(std::find(family.begin(), family.end(), browser), family.end());
    EXPECT_EQ(std::find(family.begin(), family.end(), unrelated), family.end());
    EXPECT_EQ(std::find(family.begin(), family.end(), TKel::GetCurrentPid()), family.end());
    // When it ends, nothing of the family is left.
    TKel::KillProcess(browser);
    EXPECT_TRUE(WaitFor([&] {
      family = TKel::FindProcessFamily(script, family);
      return family.empty();
    }));
  }
}

TEST_F(ProcessTest, InstanceLockIsNotInheritedAndEndsWithItsHolder) {
  const std::string name = "test-" + TKel::Md5Hex(Path("lock"));
  std::string exe = CopyChild();
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    std::uint32_t got[2] = {TKel::IsFirstInstance(name) ? 1u : 0u, StartSleeper(exe, 30000)};
    ssize_t n = write(pipefd[1], got, sizeof got);
    (void)n;
    pause();
    _exit(0);
  }
  std::uint32_t got[2] = {};
  ASSERT_EQ(read(pipefd[0], got, sizeof got), static_cast<ssize_t>(sizeof got));
  started_ = {got[1]};
  EXPECT_EQ(got[0], 1u);
  EXPECT_FALSE(TKel::IsFirstInstance(name));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // The holder's child still runs, and still the name is free again.
  ASSERT_TRUE(TKel::ProcessExists(static_cast<std::int32_t>(got[1])));
  EXPECT_TRUE(TKel::IsFirstInstance(name));
  // A holder that ends in order leaves no lock file behind.
  const std::string dir =
      std::getenv("XDG_RUNTIME_DIR") && TKel::DirectoryExists(std::getenv("XDG_RUNTIME_DIR"))
          ? std::getenv("XDG_RUNTIME_DIR")
          : TKel::GetTempDir();
  const std::string file = dir + "/sitebox-" + name + ".lock";
  EXPECT_TRUE(std::filesystem::exists(file));
  TKel::ReleaseInstanceLocks();
  EXPECT_FALSE(std::filesystem::exists(file));
  close(pipefd[0]);
  close(pipefd[1]);
}

// The instance lock's channel: only the lock's holder opens it, a later start
// reaches it without waiting, and the holder hears only its own user.
TEST_F(ProcessTest, InstanceChannelCarriesRequestsOfTheSameUserToTheLocksHolder) {
  const std::string run = Path("run");
  fs::create_directories(run);
  chmod(run.c_str(), 0700);  // a session's runtime folder is the user's alone
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedValue = saved != nullptr ? saved : "";
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  const std::string name = "test-" + TKel::Md5Hex(Path("channel"));
  const std::string socketFile = run + "/sitebox-" + name + ".sock";

  // Not the holder: no channel, and nobody to ask.
  EXPECT_EQ(TKel::OpenInstanceChannel(name), -1);
  EXPECT_FALSE(TKel::SendToInstance(name, "show"));
  ASSERT_TRUE(TKel::IsFirstInstance(name));
  // A socket left by a holder that was killed is replaced.
  {
    const int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketFile.c_str());
    ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(stale);
  }
  const int channel = TKel::OpenInstanceChannel(name);
  ASSERT_GE(channel, 0);
  struct stat st {};
  ASSERT_EQ(lstat(socketFile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(TKel::ReceiveInstanceMessage(channel), std::nullopt);  // nothing waits

  // Another process of this user, as a later start is.
  const pid_t sender = fork();
  ASSERT_GE(sender, 0);
  if (sender == 0) _exit(TKel::SendToInstance(name, "show id-1_TIME5") ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(sender, &status, 0), sender);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(TKel::ReceiveInstanceMessage(channel), "show id-1_TIME5");
  EXPECT_EQ(TKel::ReceiveInstanceMessage(channel), std::nullopt);
  // Longer than any request: not sent.
  EXPECT_FALSE(TKel::SendToInstance(name, std::string(TKel::kMaxInstanceMessage + 1, 'x')));

  // Another user's message. Only root can be another user here: the
  // stranger connects to the socket while it still may, then becomes another
  // user and sends, so that only the holder's own check stands between that
  // user and the window.
  if (geteuid() == 0) {
    const pid_t stranger = fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
      const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketFile.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(2);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      _exit(send(fd, "show", 4, 0) == 4 ? 0 : 4);
    }
    ASSERT_EQ(waitpid(stranger, &status, 0), stranger);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stranger could not send";
    EXPECT_TRUE(TKel::SendToInstance(name, "show"));
    // The stranger's message came first and is dropped; ours is read.
    EXPECT_EQ(TKel::ReceiveInstanceMessage(channel), "show");
    EXPECT_EQ(TKel::ReceiveInstanceMessage(channel), std::nullopt);
  } else {
    std::printf("note: not running as root, the other user's message is left out\n");
  }

  // What stands at the socket's name and is not a socket of this user is
  // told nothing.
  close(channel);
  fs::remove(socketFile);
  std::ofstream(socketFile) << "not a socket";
  EXPECT_FALSE(TKel::SendToInstance(name, "show"));
  fs::remove(socketFile);
  // The holder's end removes its channel with its lock.
  const int again = TKel::OpenInstanceChannel(name);
  ASSERT_GE(again, 0);
  EXPECT_TRUE(fs::exists(socketFile));
  TKel::ReleaseInstanceLocks();
  close(again);
  EXPECT_FALSE(fs::exists(socketFile));
  EXPECT_FALSE(fs::exists(run + "/sitebox-" + name + ".lock"));
  if (saved != nullptr) {
    setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

// Only a lock another process holds means a second instance. A lock file that
// cannot be made is an error that names its folder, or the start would end
// without a word.
TEST_F(ProcessTest, InstanceLockThatCannotBeMadeIsAnErrorNamingItsFolder) {
  const std::string run = Path("run");
  fs::create_directories(run);
  chmod(run.c_str(), 0700);  // a session's runtime folder is the user's alone
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedValue = saved != nullptr ? saved : "";
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  struct Case {
    const char* what;
    std::string name;
    std::function<void()> prepare;
  };
  std::vector<Case> cases = {
      // Mode bits do not stop root, so these two block the file for everyone.
      {"a folder where the lock file goes", "held-by-a-folder",
       [&] { fs::create_directories(run + "/sitebox-held-by-a-folder.lock"); }},
      {"a lock path whose parent is a regular file", "file/below",
       [&] { std::ofstream(run + "/sitebox-file") << "x"; }},
  };
  if (geteuid() != 0) {
    cases.push_back({"a runtime folder that cannot be written", "read-only",
                     [&] { fs::permissions(run, fs::perms::owner_read | fs::perms::owner_exec); }});
  } else {
    std::printf("note: running as root, the read-only runtime folder case is left out\n");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    try {
      const bool first = TKel::IsFirstInstance(c.name);
      ADD_FAILURE() << "no error; the lock was taken as " << (first ? "first" : "second");
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + run + "\""), std::string::npos) << e.what();
    }
  }
  fs::permissions(run, fs::perms::owner_all);
  if (saved != nullptr) {
    setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace sitebox
