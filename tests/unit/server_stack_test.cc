// The stack's shut-down with stand-in servers (tests/child/fake_server.cc):
// the order of the stop requests, the bounded waits and the work folder's
// removal after the servers have ended, in a fraction of a second.
#include "server_stack.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "KelClass.h"
#include "test_support.h"

namespace sitebox {
namespace {

using std::chrono::milliseconds;

// One line of the stand-ins' shared log.
struct Event {
  std::string name, what;
  long long at = 0;
  std::string extra;
};

class StopStackTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // The work folder goes into the sandbox.
    setenv("TMPDIR", dir_.c_str(), 1);
    work_ = TKel::GetWorkDir();
    ASSERT_FALSE(work_.empty());
    // One copy of the stand-in per server, so that the stack tells their
    // processes apart by their executable as it does the real ones.
    for (const char* name : {"web", "db"}) {
      const std::string exe = Path(name);
      std::filesystem::copy_file(FAKE_SERVER, exe);
      std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    }
    stack_.ApacheExe = Path("web");
  }
  void TearDown() override {
    for (const char* name : {"web", "db"}) {
      for (std::uint32_t pid : TKel::FindProcessesByPath(Path(name))) TKel::KillProcess(pid);
    }
    unsetenv("TMPDIR");
    Sandbox::TearDown();
  }

  // Starts the stand-in `name` with `options` and waits until it takes
  // signals; `port`, when given, receives the port it greets on.
  TStartedProcess Run(const std::string& name, const std::string& options, int* port = nullptr) {
    const std::uint32_t pid = TKel::RunProcess(
        Path(name),
        "--name " + name + " --log \"" + Path("log") + "\" --watch \"" + work_ + "\" " + options,
        SW_HIDE, "", ChildLifetime::kEndsWithParent);
    EXPECT_NE(pid, 0u);
    // A start under the sanitizers on a busy machine can take some seconds.
    EXPECT_TRUE(test::WaitFor(
        [&] { return !Find(name, "started").empty() || !Find(name, "failed").empty(); },
        std::chrono::seconds(60)));
    EXPECT_TRUE(Find(name, "failed").empty()) << name << " could not listen";
    if (port != nullptr) {
      const auto started = Find(name, "started");
      *port = started.empty() ? 0 : std::atoi(started[0].extra.c_str());
    }
    return {pid, TKel::GetProcessStartTime(pid)};
  }
  std::vector<Event> Log() const {
    std::vector<Event> events;
    std::istringstream in(Get("log"));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      Event e;
      words >> e.name >> e.what >> e.at >> e.extra;
      events.push_back(e);
    }
    return events;
  }
  std::vector<Event> Find(const std::string& name, const std::string& what) const {
    std::vector<Event> found;
    for (const Event& e : Log()) {
      if (e.name == name && e.what == what) found.push_back(e);
    }
    return found;
  }
  void ExpectNothingLeft() {
    EXPECT_TRUE(TKel::FindProcessesByPath(Path("web")).empty());
    EXPECT_TRUE(TKel::FindProcessesByPath(Path("db")).empty());
    EXPECT_FALSE(std::filesystem::exists(work_));
    EXPECT_EQ(stack_.ApachePid(), 0u);
    EXPECT_EQ(stack_.MysqlPid(), 0u);
  }

  ServerStack stack_;
  std::string work_;
};

TEST_F(StopStackTest, WebServerFirstDatabaseOnceItGreetsWorkFolderLast) {
  // The database greets only after a while (its start-up), and misses the
  // first request (its signal thread was not up yet); both end by themselves.
  stack_.Apache = Run("web", "--children 2 --end-after 50");
  stack_.Mysql = Run("db", "--greet-port 0 --greet-after 300 --ignore-terms 1 --end-after 100",
                     &stack_.MysqlPort);
  ASSERT_EQ(TKel::FindProcessesByPath(Path("web")).size(), 3u);

  stack_.StopStack();

  const auto webTerm = Find("web", "term");
  const auto dbReady = Find("db", "ready");
  const auto dbTerm = Find("db", "term");
  ASSERT_EQ(webTerm.size(), 1u);
  ASSERT_EQ(dbReady.size(), 1u);
  ASSERT_GE(dbTerm.size(), 2u) << "a lost request is made again";
  EXPECT_LT(webTerm[0].at, dbTerm[0].at);
  EXPECT_LE(dbReady[0].at, dbTerm[0].at) << "asked during its start-up";
  // Both stopped in order, not killed, while the work folder was still there.
  for (const char* name : {"web", "db"}) {
    const auto ended = Find(name, "ended");
    ASSERT_EQ(ended.size(), 1u) << name;
    EXPECT_EQ(ended[0].extra, "work") << name;
  }
  ExpectNothingLeft();
}

TEST_F(StopStackTest, ServersThatDoNotStopAreKilledAfterTheirBoundedWaits) {
  stack_.StopLimits = {milliseconds(200), milliseconds(400), milliseconds(50)};
  struct Case {
    const char* what;
    bool greets;
  };
  for (const Case& c : {Case{"database up", true}, Case{"database hanging in its start", false}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Path("log"));
    TKel::GetWorkDir();  // a new work folder for every round
    stack_.Apache = Run("web", "--children 1 --ignore-terms -1");
    stack_.Mysql = Run("db",
                       std::string("--ignore-terms -1 --greet-port 0 --greet-after ") +
                           (c.greets ? "0" : "100000"),
                       &stack_.MysqlPort);

    stack_.StopStack();

    EXPECT_EQ(Find("web", "term").size(), 1u);
    // A database that is up is asked again and again during its wait; one
    // hanging in its start-up is asked once its wait is over.
    EXPECT_GE(Find("db", "term").size(), c.greets ? 2u : 1u);
    EXPECT_TRUE(Find("web", "ended").empty());
    EXPECT_TRUE(Find("db", "ended").empty());
    ExpectNothingLeft();
  }
}

TEST_F(StopStackTest, AHangingWebServerDoesNotCutTheDatabasesWait) {
  stack_.StopLimits = {milliseconds(100), milliseconds(30000), milliseconds(50)};
  stack_.Apache = Run("web", "--children 1 --ignore-terms -1");
  stack_.Mysql = Run("db", "--greet-port 0 --end-after 600", &stack_.MysqlPort);

  stack_.StopStack();

  const auto ended = Find("db", "ended");
  ASSERT_EQ(ended.size(), 1u) << "the database was killed with the web server";
  EXPECT_EQ(ended[0].extra, "work");
  EXPECT_TRUE(Find("web", "ended").empty());
  ExpectNothingLeft();
}

TEST_F(StopStackTest, TheClosedSplashIsReapedNotLeftAZombie) {
  stack_.Splash = Run("web", "");
  const auto pid = static_cast<pid_t>(stack_.SplashPid());
  stack_.CloseSplash();
  EXPECT_EQ(stack_.SplashPid(), 0u);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "still a child of ours";
}

using StartUpTest = StopStackTest;

TEST_F(StartUpTest, AnInstanceLockThatCannotBeMadeIsAnErrorNotASecondInstance) {
  // A folder stands where the lock file goes: it cannot be created, for root
  // as for anyone, and no other launcher holds it.
  const std::string run = Path("run");
  std::filesystem::create_directories(run + "/sitebox-" + TKel::PathHash(TKel::GetExeFile()) +
                                      ".lock");
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedValue = saved != nullptr ? saved : "";
  chmod(run.c_str(), 0700);  // a session's runtime folder is the user's alone
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);

  const std::optional<StartResult> early = stack_.LaunchServers(false);

  if (saved != nullptr) {
    setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_TRUE(early.has_value());
  EXPECT_EQ(early->outcome, StartOutcome::kError);
  EXPECT_NE(early->message.find("\"" + run + "\""), std::string::npos) << early->message;
  EXPECT_EQ(stack_.ApachePid(), 0u);
  EXPECT_EQ(stack_.MysqlPid(), 0u);
}

using RestartTest = StopStackTest;

TEST_F(RestartTest, WebServerIsReplacedOnThePortConfigNamesWithAFreshHttpdConf) {
  const int port = FindWebServerPort(28080, true);
  ASSERT_NE(port, -1);
  Put("Config.ini", "[INI]\nport=" + std::to_string(port) + "\nip=127.0.0.1\n");
  stack_.ConfigFile = Path("Config.ini");
  stack_.BinDir = Path("bin");
  // The running web server with its child, and one left by an earlier run.
  stack_.Apache = Run("web", "--children 1");
  const TStartedProcess leftover = Run("web", "");
  const TStartedProcess old = stack_.Apache;
  // The new one is started with the web server's command line, so the
  // stand-in learns from its environment to fork its child.
  setenv("FAKE_SERVER_CHILDREN", "1", 1);
  // The restart waits without limit; one that never serves fails the test
  // instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  stack_.ProcessMessages = [&] {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no end");
  };
  EXPECT_NO_THROW(stack_.RestartWebServer());
  unsetenv("FAKE_SERVER_CHILDREN");

  EXPECT_FALSE(old.Running());
  EXPECT_FALSE(leftover.Running());
  EXPECT_TRUE(stack_.Apache.Running());
  EXPECT_NE(stack_.ApachePid(), old.pid);
  EXPECT_EQ(TKel::FindProcessesByPath(Path("web")).size(), 2u) << "serving: parent and child";
  EXPECT_EQ(stack_.WebPort(), port);
  EXPECT_EQ(stack_.HttpdConf, work_ + "/httpd.conf");
  EXPECT_NE(Get(stack_.HttpdConf.substr(dir_.size() + 1)).find(":" + std::to_string(port)),
            std::string::npos);
}

}  // namespace
}  // namespace sitebox
