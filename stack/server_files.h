// The files a run writes into the work folder before the servers start:
// Config.ini and Brand.ini from their built-in defaults, and the three server
// files (my.ini, php.ini, httpd.conf) with the paths and ports of this run.
// Their text comes from core/server_config.h; this unit puts it on disk.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "office_rules.h"
#include "site_access.h"

namespace sitebox {

// A folder of this user's alone: made 0700 when missing; true only when it
// is a real folder owned by this user that no one else may enter.
bool PrivateFolder(const std::string& folder);

// The work folder, or raises the start-up error that names it and says why it
// cannot be used. Every file of a run is written below it, so nothing is
// written without it.
std::string UsableWorkDir();
// The database server's local socket for this run's work folder: in the
// work folder, or in a short private folder when that path is too long.
std::string DatabaseSocketFile();
// Copies a tree from a read-only medium into the work folder, or raises the
// error that names both folders and the reason.
void CopyWhole(const std::string& from, const std::string& to);

// Writes the built-in Config.ini afresh into the work folder and returns its
// path. Raises "Resource RES_CONFIG_INI not found" or the file's error.
std::string ExtractConfigFile();
// Writes Brand.ini's seventeen defaults into the work folder; returns its path.
std::string ResetBrandFile();

// The data folder the database server uses in this run, made ready:
// - in the user's own data folder (TKel::KeepsDataInUserFolder): its "data"
//   folder, made by `seed` (the product folder, the user's folder) at the
//   first start; later starts use what is there, so a new version of the
//   program never touches the user's rows;
// - on a read-only medium: a copy in the work folder, made at every start;
// - else the program folder's own.
// Raises the error that names the folder and the reason when it cannot be
// used (the user's folder cannot be made, the copy or the seeding failed).
using SeedFunction = std::function<void(const std::string& programDir, const std::string& userDir)>;
std::string PrepareDataFolder(const SeedFunction& seed);

// The three server files of the servers in `binDir`; each returns the path
// it wrote. my.ini points the database server at `dataDir`; php.ini is the bin
// folder's template with the database port and socket; httpd.conf serves the
// site on `webPort`, on the loopback address alone when `localOnly`, from a
// copy in the work folder when `copySiteFromMedium` and the product runs from
// a read-only medium.
// `takesTcp` as MyIniKeys has it.
std::string WriteMyIni(const std::string& binDir, int databasePort, const std::string& dataDir,
                       bool takesTcp = true);
// php.ini also gets `timeZone` (UserTimeZone) as date.timezone, this user's
// session folder ("php-sessions" in the site data folder, TKel::GetSiteDataDir,
// beside the site's cookies, so that a session kept by a lasting cookie
// outlives the run; in the work folder, gone with it, when the site data
// folder cannot be used; created 0700), a temporary folder in the work
// folder and the running system's store of certificate authorities.
std::string WritePhpIni(const std::string& binDir, int databasePort, const std::string& timeZone);
// Writes php-cli.ini beside `phpIni` (PhpCliIniText, core/server_config.h):
// the php.ini of this run as it stands, with the command line's own
// differences. Call it after every write of php.ini. Returns its path.
std::string WritePhpCliIni(const std::string& phpIni);

// What the programs the site's PHP runs get on top of the launcher's own
// environment, as the web server does: PATH with the carried command line
// first (ProgramSearchPath) and TZ, the zone php.ini names. The product's
// /php command and the jobs run with the same.
std::vector<std::string> PhpProgramEnvironment(const std::string& binDir,
                                               const std::string& timeZone);

// The log of PHP's errors and notices in the user's data ("php-errors.log"
// in the site data folder, TKel::GetSiteDataDir), kept between runs so that
// the user can hand it to the author; in the work folder when that cannot be
// used. The About box shows where it is.
std::string PhpErrorLogFile();
// A log of the user's data that is kept between runs must not grow without
// end: past `limit` bytes it moves to FILE.1 (an older .1 goes), so the
// newest errors stay beside the last ones before them.
void KeepLogSmall(const std::string& file, long long limit = 4 << 20);

// The user's time zone at this moment (ChooseTimeZone in
// core/machine_settings.h, from TZ, /etc/localtime and /etc/timezone). The
// launcher takes it once per start and gives the same zone to both servers:
// TZ in their environment and php.ini's date.timezone.
std::string UserTimeZone();
// `guard` says who the web server lets in (core/site_access.h); `homePort`,
// when it is not `webPort`, is the port the site's scripts are told they are
// served on (core/port_move.h).
// `office`: the office's lines (HttpdConfText).
std::string WriteHttpdConf(const std::string& binDir, int webPort, bool localOnly,
                           bool copySiteFromMedium, const SiteGuard& guard, int homePort = 0,
                           const OfficeSite* office = nullptr);

}  // namespace sitebox
