// Entry point: every process of the product is this executable in one role,
// chosen by its command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KelClass.h"
#include "cmdline.h"
#include "config_text.h"
#include "errors.h"
#include "ini.h"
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

// The tools an author runs, whose failures end with exit status 1 and reach
// a terminal as a line on standard error (ReportToolError).
bool IsTool(RunMode mode) {
  return mode == RunMode::kConfigTool || mode == RunMode::kIconTool ||
         mode == RunMode::kSplashTool || mode == RunMode::kSetup || mode == RunMode::kPackage ||
         mode == RunMode::kKeygen || mode == RunMode::kSqlTool || mode == RunMode::kPhp;
}

// The file arguments of a tool, taken from the caller's folder: the process
// works in the program folder from its start.
std::vector<std::string> WithCallerPaths(RunMode mode, std::vector<std::string> args) {
  std::size_t last = 0;
  if (mode == RunMode::kConfigTool || mode == RunMode::kIconTool || mode == RunMode::kSplashTool) {
    last = 2;
  } else if (mode == RunMode::kSetup) {
    last = 4;
  } else if (mode == RunMode::kKeygen || mode == RunMode::kSqlTool) {
    last = 1;
  }
  for (std::size_t i = 1; i <= last && i < args.size(); ++i) args[i] = TKel::CallerPath(args[i]);
  return args;
}

void PrintVersion() {
  const std::optional<std::string> config = TKel::LoadDataResource("res_Config_ini");
  const std::string text = config ? *config : std::string(kBuiltinConfigIni);
  const std::optional<std::string> title = ini::Read(text, kIniSection, "title");
  std::printf("%s %s\nSitebox %s\n",
              title && !title->empty() ? std::string(ini::TrimBlanks(*title)).c_str()
                                       : std::string(kBuiltinTitle).c_str(),
              ProductVersion(text).c_str(), SITEBOX_VERSION);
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
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool relaunched = show && *show == kRelaunchShowCode;

  // Whatever a role does, the process ends through KillSelf below. A tool
  // that failed ends with exit code 1 (the rebrand build, which runs the
  // tools, reads it to tell the author which patch is missing), a command
  // line it cannot take with 2; every other role ends with 0, and an error
  // no role handled is reported and ends the process too.
  RunMode mode = RunMode::kNone;
  int exitCode = 0;
  try {
    mode =
        ChooseRunMode(args, relaunched, [](const std::string& f) { return TKel::FileExists(f); });
    args = WithCallerPaths(mode, std::move(args));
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
      case RunMode::kSqlTool:
        app::RunSqlTool(args);
        break;
      case RunMode::kPhp:
        app::RunPhpCommand(args, haveStartDir ? startDir : "");
        break;
      case RunMode::kHelp:
        std::fputs(UsageText(args).c_str(), stdout);
        break;
      case RunMode::kVersion:
        PrintVersion();
        break;
      case RunMode::kUsageError:
        throw UsageError(UsageProblem(args) + "\n" + UsageText(args));
      case RunMode::kNone:
        break;
    }
  } catch (const UsageError& e) {
    // Only a terminal or a script gives a command line by hand.
    std::fprintf(stderr, "sitebox: %s", e.what());
    if (std::string_view(e.what()).back() != '\n') std::fputc('\n', stderr);
    exitCode = 2;
  } catch (const std::exception& e) {
    if (IsTool(mode)) {
      app::ReportToolError(e.what());
      exitCode = 1;
    } else {
      app::ReportUnhandledError(e.what());
    }
  }
  std::fflush(stdout);
  TKel::KillSelf(exitCode);
  return 0;
}
