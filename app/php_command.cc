// "/php ARGS...": the carried PHP command line run against the running
// product, for what an application does only from a terminal (an installer,
// artisan, WP-CLI). It reads the running launcher's php-cli.ini, so it has the
// site's database socket and port, time zone, include path and temporary
// folder, and it gets the environment the web server gives the programs PHP
// starts.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "KelClass.h"
#include "modes.h"
#include "server_config.h"
#include "server_files.h"
#include "server_stack.h"

namespace sitebox::app {

namespace {

using namespace std::chrono_literals;

// A launcher that has just taken its lock writes php.ini a moment later.
constexpr auto kIniWait = 30s;

[[noreturn]] void Refuse(const std::string& message, int code) {
  std::cerr << TKel::GetExeFile() << " /php: " << message << "\n";
  TKel::KillSelf(code);
  std::_Exit(code);
}

}  // namespace

void RunPhpCommand(const std::vector<std::string>& args, const std::string& startDir) {
  const std::string exe = TKel::GetExeFile();
  const std::string name = TKel::PathHash(exe);
  // The work folder is the running launcher's: without one running, there is
  // no php.ini, no database server and no socket for a script to reach.
  if (!TKel::InstanceRuns(name)) {
    Refuse(
        "the product is not running. Start it first: its command line uses the running "
        "product's database server and settings.",
        2);
  }
  // The running launcher's folder, used only when it is a real folder of
  // this user's that no one else can enter: its php-cli.ini decides what PHP
  // loads and runs.
  std::string whyNot;
  const std::string work = TKel::GetWorkDir(whyNot);
  if (work.empty()) Refuse("the running product's work folder cannot be used. " + whyNot, 2);
  const std::string cliIni = work + "/php-cli.ini";
  const auto end = std::chrono::steady_clock::now() + kIniWait;
  while (!TKel::FileExists(cliIni) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
  }
  if (!TKel::FileExists(cliIni)) {
    Refuse("the running product has not written its PHP settings (\"" + cliIni + "\").", 2);
  }
  // On a read-only medium the launcher runs the servers of its copy in the
  // work folder.
  std::string binDir = work + "/bin";
  if (!TKel::FileExists(binDir + std::string(kPhpDir) + "/php"))
    binDir = TKel::GetExePath() + "bin";
  const std::string php = binDir + std::string(kPhpDir) + "/php";
  if (!TKel::FileExists(php))
    Refuse("this product carries no PHP command line (\"" + php + "\").", 127);

  SetLauncherEnvironment();
  std::string zone = TKel::ReadIniString(work + "/php.ini", "Date", "date.timezone");
  for (const std::string& e : PhpProgramEnvironment(binDir, zone.empty() ? "UTC" : zone)) {
    const std::size_t eq = e.find('=');
    TKel::SetEnv(e.substr(0, eq), e.substr(eq + 1));
  }
  std::vector<std::string> keep = {"php"};
  keep.insert(keep.end(), args.begin() + 1, args.end());
  std::vector<char*> argv;
  for (std::string& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A script is named as the user sees it, from where they started us.
  if (!startDir.empty() && chdir(startDir.c_str()) != 0) {
    Refuse("cannot go back to the folder \"" + startDir + "\": " + std::strerror(errno), 127);
  }
  // PHP takes this process over, so its exit code and its terminal are the
  // caller's.
  execv(php.c_str(), argv.data());
  Refuse(php + ": " + std::strerror(errno), 127);
}

}  // namespace sitebox::app
