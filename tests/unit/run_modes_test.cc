// The executable's command-line roles, run for real.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "KelClass.h"
#include "test_support.h"

namespace sitebox {
namespace {

class RunModesTest : public test::Sandbox {
 protected:
  struct Result {
    int exitCode = -1;
    std::string out;
    std::string err;
  };
  // Runs `exe` (build/sitebox by default) with `args`, standard output and
  // error captured.
  Result Run(const std::vector<std::string>& args, const std::string& exe = SITEBOX_EXE) {
    pid_t pid = fork();
    if (pid == 0) {
      freopen(Path("out").c_str(), "w", stdout);
      freopen(Path("err").c_str(), "w", stderr);
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Get("out");
    r.err = Get("err");
    return r;
  }
};

// The roles the product starts itself end silently short of their
// arguments; nobody types them.
TEST_F(RunModesTest, ShortCommandLinesOfTheProductsOwnRolesEndSilently) {
  Put("Config.ini", "[INI]\nshowsplash=0\n");
  const std::vector<std::vector<std::string>> lines = {
      {"downsize", "0", "0", "0", "0", "0"},
      {"splash"},
      {"splash", Path("missing.ini")},
      {"SPLASH", Path("Config.ini")},  // showsplash "0": nothing is shown
      {"update"},
  };
  for (const auto& args : lines) {
    Result r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
}

// What a person types: help on standard output with 0, the version, and a
// command line the program cannot take named on standard error with 2.
TEST_F(RunModesTest, HelpVersionAndUnknownCommands) {
  for (const char* word : {"/?", "--help", "-h"}) {
    const std::vector<std::string> args = {word};
    Result r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out.rfind("Usage: sitebox [COMMAND [ARGUMENTS]]\n", 0), 0u) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
  Result r = Run({"/version"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "PHP服务器 1.0\nSitebox " SITEBOX_VERSION "\n");
  for (const std::string& word :
       std::vector<std::string>{"anything", "--verbose", std::string(100000, 'x')}) {
    r = Run({word, "at", "all"});
    EXPECT_EQ(r.exitCode, 2) << word.substr(0, 20);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("sitebox: unknown command \"" + word + "\"\nUsage: sitebox ", 0), 0u)
        << r.err.substr(0, 200);
  }
}

TEST_F(RunModesTest, PlainStartHandsOverToExactlyOneLauncher) {
  // Without a display the launcher says so and starts nothing; the trace
  // shows how many launchers there were. The launcher inherits our output
  // files, so they are complete once it has ended. A private copy of the
  // program keeps other tests' runs of it out of the count.
  const std::string exe = Path("sitebox");
  std::filesystem::copy_file(SITEBOX_EXE, exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  setenv("TMPDIR", dir_.c_str(), 1);
  setenv("SITEBOX_TRACE", "1", 1);
  const char* display = std::getenv("DISPLAY");
  const std::string savedDisplay = display ? display : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  Result r = Run({}, exe);
  if (!savedDisplay.empty()) setenv("DISPLAY", savedDisplay.c_str(), 1);
  unsetenv("SITEBOX_TRACE");
  unsetenv("TMPDIR");
  EXPECT_EQ(r.exitCode, 0);
#ifndef SITEBOX_EXE_HAS_WINDOWS
  // Without windows built in, the launcher runs until it is told to end.
  ASSERT_TRUE(
      test::WaitFor([&] { return Get("err").find(" launcher-started") != std::string::npos; }));
  for (auto pid : TKel::FindProcessesByPath(exe)) kill(static_cast<pid_t>(pid), SIGTERM);
#endif
  ASSERT_TRUE(test::WaitFor([&] { return TKel::FindProcessesByPath(exe).empty(); }));
  const std::string err = Get("err");
  std::size_t launchers = 0;
  for (std::size_t at = err.find(" launcher-started"); at != std::string::npos;
       at = err.find(" launcher-started", at + 1)) {
    ++launchers;
  }
  EXPECT_EQ(launchers, 1u) << err;
  // Nothing of the launcher's stays: no work folder, nothing in the data.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + TKel::PathHash(exe)));
}

}  // namespace
}  // namespace sitebox
