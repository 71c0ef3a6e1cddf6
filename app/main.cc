// Entry point: every process of the product is this executable in one role,
// chosen by its command line.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "KelClass.h"
#include "cmdline.h"
#include "modes.h"
#include "resfile.h"

using namespace sitebox;

namespace {

// The show value our starter handed us, taken out of the environment at once
// so that nothing we start later inherits it.
std::optional<long> TakeShowValue() {
  const char* v = std::getenv(kShowEnvVar);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  TKel::UnsetEnv(kShowEnvVar);
  char* end = nullptr;
  long n = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0') return std::nullopt;
  return n;
}

// The copy a rebrand build names as its own fresh file (KelClass.h), taken
// out of the environment at once like the show value, so that it never
// reaches anything this process starts.
void TakeUnflushedTarget() {
  const char* v = std::getenv(kUnflushedTargetEnvVar);
  if (v == nullptr) return;
  const std::string target(v);
  TKel::UnsetEnv(kUnflushedTargetEnvVar);
  res::SetUnflushedTarget(target);
}

}  // namespace

int main(int argc, char** argv) {
  // The folder the user started us in, before the start-up moves to the
  // program folder: the PHP command line resolves its script from it.
  char startDir[4096];
  const bool haveStartDir = getcwd(startDir, sizeof startDir) != nullptr;
  // The refusal of an unsupported system goes to standard error and, where
  // there is a display, into the error box: started from a file manager, the
  // program would otherwise end without a word.
  TKel::UnitStartup([](const std::string& message) { app::ReportUnhandledError(message); });
  const std::optional<long> show = TakeShowValue();
  TakeUnflushedTarget();
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool relaunched = show && *show == kRelaunchShowCode;

  // Whatever a role does, the process ends through KillSelf below, with exit
  // code 0; an error no role handled is reported and ends the process too.
  // A resource tool that failed ends with exit code 1: the rebrand build,
  // which runs the tools, reads it to tell the author which patch is missing.
  RunMode mode = RunMode::kNone;
  int exitCode = 0;
  try {
    mode =
        ChooseRunMode(args, relaunched, [](const std::string& f) { return TKel::FileExists(f); });
    switch (mode) {
      case RunMode::kFirstStart:
        app::RunFirstStart(TKel::GetExeFile());
        break;
      case RunMode::kLauncher:
        app::RunLauncher();
        break;
      case RunMode::kSplash:
        app::RunSplash(args[1]);
        break;
      case RunMode::kSetup:
        app::RunSetupTool(args);
        break;
      case RunMode::kConfigTool:
        app::RunConfigTool(args);
        break;
      case RunMode::kIconTool:
        app::RunIconTool(args);
        break;
      case RunMode::kSplashTool:
        app::RunSplashTool(args);
        break;
      case RunMode::kPackage:
        app::RunPackageTool(args);
        break;
      case RunMode::kDownSize:
        app::RunDownSize(args);
        break;
      case RunMode::kKeygen:
        app::RunKeygen(args);
        break;
      case RunMode::kUpdate:
        app::RunUpdateWorker(args);
        break;
      case RunMode::kPhp:
        app::RunPhpCommand(args, haveStartDir ? startDir : "");
        break;
      case RunMode::kNone:
        break;
    }
  } catch (const std::exception& e) {
    app::ReportUnhandledError(e.what());
    if (mode == RunMode::kConfigTool || mode == RunMode::kIconTool ||
        mode == RunMode::kSplashTool || mode == RunMode::kPackage || mode == RunMode::kKeygen ||
        mode == RunMode::kPhp) {
      exitCode = 1;
    }
  }
  TKel::KillSelf(exitCode);
  return 0;
}
