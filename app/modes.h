// The roles of the executable, one entry point each. Every one of them returns
// to main, which ends the process through TKel::KillSelf.
#pragma once

#include <string>
#include <vector>

namespace sitebox::app {

// The launcher: single-instance lock, servers, main window, shut-down.
void RunLauncher();
// A plain start: start the launcher once, marked as re-launched, and end.
void RunFirstStart(const std::string& exeFile);
// The splash window for the Config.ini at `configFile`.
void RunSplash(const std::string& configFile);
// The resource tools; `args` are all arguments after the program path.
void RunConfigTool(const std::vector<std::string>& args);
void RunIconTool(const std::vector<std::string>& args);
void RunSplashTool(const std::vector<std::string>& args);
void RunSetupTool(const std::vector<std::string>& args);
// Packages of the executable's own folder: a Debian package and a .tar.gz.
void RunPackageTool(const std::vector<std::string>& args);
// The down-size worker; `args` are all arguments after the program path.
void RunDownSize(const std::vector<std::string>& args);
// The author's key pair for signed updates: "/keygen KEYFILE".
void RunKeygen(const std::vector<std::string>& args);
// A dump into the running product's database: "/sql FILE.SQL [DATABASE]".
void RunSqlTool(const std::vector<std::string>& args);
// The update worker: "update STAGINGDIR" (product/update_apply.h).
void RunUpdateWorker(const std::vector<std::string>& args);
// The carried PHP command line against the running product: "/php ARGS..."
// (app/php_command.cc), run in `startDir`, the folder the user started the
// executable in. Ends the process with PHP's exit code.
void RunPhpCommand(const std::vector<std::string>& args, const std::string& startDir);

}  // namespace sitebox::app

namespace sitebox::app {
// The top-level error report of a process: the message reaches the user (a
// message box where a display is available, else standard error).
void ReportUnhandledError(const std::string& message);
// The same for the tools an author runs (/config, /package, /keygen ...):
// the message box only for a tool started from the desktop, never from a
// terminal or a script (TKel::InTerminalOrScript).
void ReportToolError(const std::string& message);
}  // namespace sitebox::app
