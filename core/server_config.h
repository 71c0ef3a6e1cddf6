// The text rules of the files the launcher writes for its servers: httpd.conf
// line by line, the keys of my.ini and php.ini, the port conversion, and
// which files of the data folder the clean-up may remove. The file side
// (copying templates, writing keys) is the stack's; these are plain rules.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "site_access.h"

namespace sitebox {

struct OfficeSite;

// Folders the writers fill in. Paths carry no trailing slash, except
// `progDir`, the program folder, which always has one.
struct ServerPaths {
  std::string workDir;
  std::string progDir;
  std::string binDir;
};

// Where the web server finds its own files below BinDir, and its command line.
inline constexpr std::string_view kApacheDir = "/Apache";
inline constexpr std::string_view kApacheExeName = "/Apache/Apache";
inline constexpr std::string_view kPhpDir = "/php";
inline constexpr std::string_view kPhpModuleName = "/php/libphp.so";
inline constexpr std::string_view kMysqlDir = "/mysql";
inline constexpr std::string_view kMysqldExeName = "/mysql/bin/mysqld";

// The writers below refuse a folder whose path the servers cannot be given:
// one holding a double quote or a line break raises "The folder "PATH"
// cannot be used: ..." before anything is written. Other characters (blanks,
// backslashes, "$", "${") are escaped as each file's reader needs.

// The whole httpd.conf, one line per entry, each ended by "\n".
// `listenLoopback`: Config.ini's ip is exactly "127.0.0.1".
// `siteInWorkDir`: the site was copied into the work folder. `guard` says who
// gets in (SiteAccessLines); its defaults check hosts and origins.
// `homePort`: the site's home port when it differs from `apachePort`, so that
// its scripts see the Host they were installed under (HomeHostLines); 0 or
// `apachePort` for none.
// `office`: this PC serves the office (core/office_rules.h): the plain port
// listens on every address, serves the own window as `listenLoopback` does
// and sends the network on to HTTPS; the office's virtual host follows.
std::string HttpdConfText(const ServerPaths& paths, bool listenLoopback, bool siteInWorkDir,
                          int apachePort, const SiteGuard& guard = {}, int homePort = 0,
                          const OfficeSite* office = nullptr);

// The web server's arguments: server root, configuration file, foreground.
std::string ApacheParams(const std::string& binDir, const std::string& httpdConf);

// The database server's arguments for `myIni`, `port` and its message folder.
std::string MysqldParams(const std::string& myIni, int port, const std::string& binDir);

struct IniKey {
  std::string section;
  std::string key;
  std::string value;
};

// The longest path a Unix socket can be bound at: sockaddr_un's sun_path
// less the terminating zero.
inline constexpr std::size_t kMaxSocketPath = 107;

// Where the database server listens for local connections: "mysql.sock" in
// the work folder, or, when that path is longer than a Unix socket's path may
// be (a long $TMPDIR), "sitebox-HASH.sock" in the folder that `shortFolder`
// gives, a private folder of the user's with a short path. `shortFolder` is
// only asked when needed.
std::string DatabaseSocketPath(const std::string& workDir,
                               const std::function<std::string()>& shortFolder,
                               const std::string& pathHash);

// my.ini's keys in the order written. `dataDir` is the program folder's data
// folder, or its copy in the work folder on a read-only medium; `socket` is
// DatabaseSocketPath's.
// `takesTcp`: the server listens on `port` besides its socket; off when
// other users could not be kept from that port (stack/site_guard.h).
std::vector<IniKey> MyIniKeys(const ServerPaths& paths, const std::string& dataDir, int port,
                              const std::string& socket, bool takesTcp = true);

// The keys of my.ini (section "mysqld") that decide the size of InnoDB's
// files in the data folder. tools/make-product creates a product's data
// folder with the same values, so that the server starts on it without
// rebuilding a file.
std::vector<IniKey> InnodbFileKeys();

// What php.ini takes from this user and this machine at each start.
struct PhpUserSettings {
  // Where PHP keeps its sessions: a private folder of this user's beside
  // the site's cookies, so that a session kept by a lasting cookie outlives
  // the run.
  std::string sessionDir;
  // Where PHP puts uploads in progress and its temporary files: a private
  // folder inside the work folder, removed with it.
  std::string tempDir;
  // The user's time zone (ChooseTimeZone, core/machine_settings.h).
  std::string timeZone;
  // The system's certificate store (ChooseCaBundle); empty: none was found,
  // and the keys are left as the template has them.
  std::string caBundle;
  // Where PHP logs its errors and notices, which the page never shows: a
  // file in the user's data that outlives the run (PhpErrorLogFile).
  std::string errorLog;
};

// php.ini's keys but sendmail_path, in the order written. `socket` is where
// the product's database server listens, whether or not it runs. The
// folders and the zone of `user` are written when they are not empty.
std::vector<IniKey> PhpIniKeys(const std::string& binDir, int mysqlPort, const std::string& socket,
                               const PhpUserSettings& user = {});

// The command line's own php.ini (php-cli.ini, which PHP's command line reads
// in place of php.ini from the same folder) is the site's php.ini with these
// keys changed and PhpCliExtensions loaded besides: errors go to standard
// error as well as to the log, since a person or a job's log reads it, and
// there is no memory limit, as Debian's command line has none. Its time limit
// is PHP's own for the command line: none.
std::vector<IniKey> PhpCliKeys();
// The extensions the command line loads that the web server does not.
const std::vector<std::string>& PhpCliExtensions();
// php-cli.ini's text from php.ini's `phpIni`: PhpCliKeys set, then the lines
// that load PhpCliExtensions.
std::string PhpCliIniText(const std::string& phpIni);

// The PATH of the programs the site's PHP starts (exec('php ...'), a job, the
// product's /php command): the folder of the carried command line `phpDir`
// first, so that "php" is the product's, then `inherited` (the launcher's
// own PATH; Debian's default when empty). A folder whose path holds ':'
// cannot stand in a PATH, and `inherited` is then used alone.
std::string ProgramSearchPath(const std::string& phpDir, const std::string& inherited);

// The web server modules that the site's .htaccess files may use, in the
// order they are loaded, each as its name and its file below the server
// root. tools/make-product carries each of these files.
struct ApacheModule {
  std::string name;
  std::string file;
};
const std::vector<ApacheModule>& SiteModules();

// php.ini's sendmail_path for the carried sendmail at `sendmailPath`
// (canonical) with this user's `outbox` (core/mail_rules.h): the program,
// "--outbox=" and the folder, each in the shell's quotes, then "-t -i", all
// in double quotes.
IniKey SendmailKey(const std::string& sendmailPath, const std::string& outbox);

// Config.ini's port as an integer. A value that is not one raises
// "'VALUE' is not a valid integer value".
int ParsePortValue(const std::string& value);

// Ports that browsers refuse to load pages from, since their services (mail,
// news, IRC ...) could be tricked by a page's request: the list of "bad
// ports" that browser engines share, WebKit's included. The browser window
// and any external browser show nothing from such a port, with no error to
// tell why, so the web server must not listen on one.
bool BrowsersRefusePort(int port);

// True for a plain file of the data folder that a stopped database server
// leaves and no later start needs. Everything the server needs to recover or
// to open its tables (Aria's and InnoDB's logs and control files, DDL and
// transaction-coordinator logs) is never disposable, nor is any file we do
// not know.
bool IsDisposableDataFile(std::string_view name);

// True for InnoDB's own files in the data folder: the system tablespace
// ("ibdata1", ...), the undo tablespaces ("undo001", ...) and the redo log
// ("ib_logfile0"). Every InnoDB table is opened through them, so a copy of
// the data folder's databases needs them, and they are never disposable.
bool IsInnodbSystemFile(std::string_view name);

// A path in double quotes as my.ini's reader takes it back: a backslash or a
// double quote of the path behind a backslash.
std::string MyIniQuoted(std::string_view path);

}  // namespace sitebox
