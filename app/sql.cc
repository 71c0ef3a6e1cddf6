// /sql: a dump (or any SQL script) into the running product's database, with
// the database client the product carries and the socket of its run, so that
// an author can import from a terminal what phpMyAdmin would import.
#include <cstdio>
#include <string>
#include <vector>

#include "KelClass.h"
#include "cmdline.h"
#include "errors.h"
#include "modes.h"
#include "server_config.h"
#include "tool_run.h"

namespace sitebox::app {
namespace {

// A database name the tool puts into its statement: letters, digits, '_'
// and '$', as MariaDB takes them unquoted; anything else is refused rather
// than quoted, since a name is all that may come from the command line.
bool PlainDatabaseName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

void RunSqlTool(const std::vector<std::string>& args) {
  const std::string& file = args[1];
  if (!TKel::FileExists(file))
    throw Exception("Cannot read \"" + file + "\": there is no such file.");
  // The client's "source" takes the rest of its line as the file's name.
  if (file.find_first_of("\r\n") != std::string::npos) {
    throw UsageError(std::string("/sql takes no file whose name holds a line break.\n") +
                     UsageText({"/sql"}));
  }
  std::string database;
  if (args.size() > 2) {
    database = args[2];
    if (!PlainDatabaseName(database)) {
      throw UsageError("\"" + database +
                       "\" is not a database name /sql takes: letters, digits, _ and $ only.\n" +
                       UsageText({"/sql"}));
    }
  }
  // The running product's socket, found as its launcher makes it; nothing
  // is created when it does not run.
  const std::string hash = TKel::PathHash();
  const std::string socket = DatabaseSocketPath(
      TKel::GetTempDir() + "/" + hash, [] { return TKel::GetShortPrivateDir(); }, hash);
  if (!TKel::FileExists(socket)) {
    throw Exception("The product's database server is not running (no socket \"" + socket +
                    "\"). Start the product (\"" + TKel::GetExeFile() +
                    "\") and run /sql again while it runs.");
  }
  const std::string client = TKel::GetExeDir() + "/bin" + std::string(kMysqlDir) + "/bin/mariadb";
  // The script is read by the client's own "source" (a command of a line of
  // its own): its statements, its USE and its DELIMITER lines work as in a
  // dump that the client is given, and its first error ends it.
  std::string statements;
  if (!database.empty()) {
    statements = "CREATE DATABASE IF NOT EXISTS `" + database + "`;\nUSE `" + database + "`;\n";
  }
  statements += "source " + file;
  const ToolResult run = RunTool({client, "--no-defaults", "--socket=" + socket, "--user=root",
                                  "--default-character-set=utf8mb4", "--batch",
                                  "--abort-source-on-error", "--execute", statements});
  if (!run.started) {
    throw Exception("Cannot run the product's database client \"" + client +
                    "\" (Down Size may have removed the database server).");
  }
  if (run.status != 0) {
    throw Exception("The import of \"" + file +
                    "\" failed: " + (run.said.empty() ? std::string("no reason given") : run.said));
  }
  if (!run.said.empty()) std::printf("%s\n", run.said.c_str());
}

}  // namespace sitebox::app
