// Deleting the chosen server components from a product folder: the file work
// of the down-size command, with no window and no process handling, so the
// run mode that calls it stays a few lines and the tests call it directly.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "downsize.h"

namespace sitebox {

// Deletes from the product in `programDir` (the program folder, with or
// without a trailing '/') the components that `requests` ticks, in position
// order, then PDO when neither driver is left, the carried libraries that
// only the deleted parts needed, and the php.ini template's lines of the
// extensions whose files are gone. Nothing outside the program folder is
// touched and no link is followed out of it. Each step runs on its own: a
// step that fails leaves what it could not delete and the next one goes on.
// Returns what stayed although it was to go, relative to the program folder
// (a file, a folder with some of its content, or the INI file whose key
// could not be deleted), in the order met; empty when everything went.
std::vector<std::string> DeleteDownSizeComponents(
    const std::string& programDir, const std::array<bool, kDownSizeComponents>& requests);

// The message that tells the user what stayed (`stayed` as returned above,
// not empty).
std::string DownSizeLeftoverMessage(const std::vector<std::string>& stayed);

}  // namespace sitebox
