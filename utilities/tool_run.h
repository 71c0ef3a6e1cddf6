// Running a system tool (tar, dpkg-deb) or one of the product's own programs
// to its end, with what it said: the packager, the updates and the database
// upgrade need its words for the user when it fails, and none may leave it
// reading the caller's terminal.
#pragma once

#include <string>
#include <vector>

namespace sitebox {

struct ToolResult {
  int status = -1;  // the exit code; -1 when it did not start or a signal ended it
  bool started = false;
  int spawnError = 0;  // errno of a start that failed
  std::string said;    // its standard output and error, its last 16 KiB, trailing blanks cut
};

// Runs `args` (args[0] a path or a name on the PATH) with standard input
// from /dev/null, standard output and error kept, and waits for its end.
ToolResult RunTool(const std::vector<std::string>& args);

}  // namespace sitebox
