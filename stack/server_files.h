// The files a run writes into the work folder before the servers start:
// Config.ini and Brand.ini from their built-in defaults, and the three server
// files (my.ini, php.ini, httpd.conf) with the paths and ports of this run.
// Their text comes from core/server_config.h; this unit puts it on disk.
#pragma once

#include <string>

namespace sitebox {

// The work folder, or raises the start-up error that names it and says why it
// cannot be used. Every file of a run is written below it, so nothing is
// written without it.
std::string UsableWorkDir();
// Copies a tree from a read-only medium into the work folder, or raises the
// error that names both folders and the reason.
void CopyWhole(const std::string& from, const std::string& to);

// Writes the built-in Config.ini afresh into the work folder and returns its
// path. Raises "Resource RES_CONFIG_INI not found" or the file's error.
std::string ExtractConfigFile();
// Writes Brand.ini's fourteen defaults into the work folder; returns its path.
std::string ResetBrandFile();

// The three server files of the servers in `binDir`; each returns the path
// it wrote. my.ini points the database server at the product's data folder
// (a copy in the work folder on a read-only medium); php.ini is the bin
// folder's template with the database port and socket; httpd.conf serves the
// site on `webPort`, on the loopback address alone when `localOnly`, from a
// copy in the work folder when `copySiteFromMedium` and the product runs from
// a read-only medium.
std::string WriteMyIni(const std::string& binDir, int databasePort);
std::string WritePhpIni(const std::string& binDir, int databasePort);
std::string WriteHttpdConf(const std::string& binDir, int webPort, bool localOnly,
                           bool copySiteFromMedium);

}  // namespace sitebox
