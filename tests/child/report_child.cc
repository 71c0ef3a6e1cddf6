// A child program for process tests. It writes what it was started with
// (arguments, working folder, selected environment variables) to the file
// named by REPORT_CHILD_OUT, then sleeps for REPORT_CHILD_SLEEP_MS.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

int main(int argc, char** argv) {
  if (const char* out = std::getenv("REPORT_CHILD_OUT")) {
    std::ofstream f(out);
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
    f << "cwd=" << cwd << "\n";
    for (int i = 1; i < argc; ++i) f << "arg=" << argv[i] << "\n";
    for (const char* name : {"SITEBOX_SHOWCMD", "SITEBOX_UNFLUSHED_TARGET", "PHPRC"}) {
      const char* v = std::getenv(name);
      f << name << "=" << (v ? v : "<unset>") << "\n";
    }
    f << "stdin_tty=" << isatty(0) << "\n";
    f << "sid_is_self=" << (getsid(0) == getpid()) << "\n";
  }
  if (const char* ms = std::getenv("REPORT_CHILD_SLEEP_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  }
  return 0;
}
