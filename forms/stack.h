// The server stack behind the main window: configuration files, environment,
// start-up and shut-down of the servers. Nothing here touches GTK, so the
// whole stack runs and is tested without a display; the main window calls it.
#pragma once

#include <string>

namespace sitebox {

// Writes the built-in Config.ini afresh into the work folder and returns its
// path. Raises "Resource RES_CONFIG_INI not found" or the file's error.
std::string ExtractConfigFile();
// Writes Brand.ini's fourteen defaults into the work folder; returns its path.
std::string ResetBrandFile();
// PHPRC, OS_LANGUAGE, SERVER_FILENAME, SERVER_FILEVERSION, SERVER_APPNAME, in
// this order, before any child starts, so that every child inherits them.
void SetLauncherEnvironment();

}  // namespace sitebox
