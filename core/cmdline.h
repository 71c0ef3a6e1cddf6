// Command lines: how a child's command line is built, how a command line is
// split into arguments, and which role a process plays.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

// The quoted program path, one blank, then `params` unchanged. Double quotes
// inside `exe` are dropped first, so an already quoted path is not quoted twice.
std::string BuildCommandLine(std::string_view exe, std::string_view params);

// Splits a command line into arguments: blanks (space, tab) separate, double
// quotes group and are removed. `a"b c"d` is one argument `ab cd`; `""` is an
// empty argument.
std::vector<std::string> SplitCommandLine(std::string_view line);

// The roles a process of the product can play.
enum class RunMode {
  kFirstStart,  // no arguments, no re-launch marker: start the launcher, end
  kLauncher,    // no arguments, re-launched: the main window and the servers
  kSplash,      // "splash CONFIG": the splash window
  kDownSize,    // "downsize" and fifteen flags
  kSetup,       // "/setup TARGET [INI [ICO [IMAGE [more]]]]"
  kConfigTool,  // "/config TARGET INI"
  kIconTool,    // "/icon TARGET ICO"
  kSplashTool,  // "/splash TARGET IMAGE"
  kPackage,     // "/package [options] OUTDIR": packages of the product folder
  kKeygen,      // "/keygen KEYFILE": the author's key pair for signed updates
  kUpdate,      // "update STAGINGDIR": the update worker (product/update_apply.h)
  kSqlTool,     // "/sql FILE.SQL [DATABASE]": a script into the running product's database
  kPhp,         // "/php [ARGS...]": the carried PHP command line against the running product
  kHelp,        // "/?", "--help", "-h", alone or after a tool word: its usage, exit 0
  kVersion,     // "/version", "--version": the program's version, exit 0
  kUsageError,  // an unknown word, or a tool with a wrong number of arguments: exit 2
  kNone,        // the product's own roles (splash, downsize, update) short of their
                // arguments: the process ends at once, silently
};

// The role for `args` (the arguments after the program path). The mode word is
// compared after lower-casing; `fileExists` answers for `splash`'s file. The
// resource tools' own file tests belong to the tools, not to this choice.
RunMode ChooseRunMode(const std::vector<std::string>& args, bool relaunched,
                      const std::function<bool(const std::string&)>& fileExists);

std::string AsciiLower(std::string_view s);

// The usage text for `args` as ChooseRunMode read them: the tool's own when
// args[0] is a tool word, else the program's, which lists every role.
std::string UsageText(const std::vector<std::string>& args);

// The usage of /package, which its own argument parser repeats.
extern const char kPackageUsage[];

// What is wrong with a command line ChooseRunMode found kUsageError for, in
// one line: "unknown command \"x\"", "/config needs TARGET and FILE.INI".
std::string UsageProblem(const std::vector<std::string>& args);

}  // namespace sitebox
