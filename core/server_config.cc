#include "server_config.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "errors.h"
#include "ini.h"
#include "office_rules.h"
#include "port_move.h"

namespace sitebox {

namespace {

std::string Quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// The name under which httpd.conf defines a lone "$". The web server replaces
// "${NAME}" in every line by the variable or environment variable NAME, and
// has no escape for it; a "${" that belongs to a path is written as
// "${kDollar}{", which the server's single pass turns back into "${".
constexpr std::string_view kDollar = "SITEBOX_DOLLAR";

// A path in double quotes for httpd.conf. Inside quotes the web server reads
// \" as a quote and any other backslash as itself.
std::string ApacheQuoted(std::string_view path) {
  std::string out = "\"";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '"') out += '\\';
    if (path[i] == '$' && i + 1 < path.size() && path[i + 1] == '{') {
      out += "${" + std::string(kDollar) + "}";
      continue;
    }
    out += path[i];
  }
  return out + "\"";
}

// A value in double quotes for php.ini, whose reader takes \\, \" and \$ for
// the character itself and would replace "${NAME}" by a setting or an
// environment variable.
std::string PhpQuoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"' || c == '$') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The servers' command lines are split as the launcher splits every command
// line: double quotes group and are removed, and nothing can stand for a
// quote itself. The configuration files are read line by line. A folder
// whose path holds either character is refused before any server starts,
// instead of handing the servers a configuration that names other files.
void RefuseUnusablePath(const std::string& path) {
  const char* what = nullptr;
  if (path.find('"') != std::string::npos) {
    what = "a double quote, which the servers' command lines cannot carry";
  } else if (path.find_first_of("\r\n") != std::string::npos) {
    what = "a line break, which the servers' configuration files cannot carry";
  }
  if (what != nullptr) {
    throw Exception("The folder \"" + path + "\" cannot be used: its path holds " + what +
                    ". Move the product to a folder whose path has none.");
  }
}

void RefuseUnusablePaths(const ServerPaths& paths) {
  for (const std::string* p : {&paths.progDir, &paths.binDir, &paths.workDir}) {
    RefuseUnusablePath(*p);
  }
}

bool StartsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

}  // namespace

std::string MyIniQuoted(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string HttpdConfText(const ServerPaths& paths, bool listenLoopback, bool siteInWorkDir,
                          int apachePort, const SiteGuard& guard, int homePort,
                          const OfficeSite* office) {
  RefuseUnusablePaths(paths);
  const std::string& work = paths.workDir;
  const std::string site = siteInWorkDir ? work + "/www" : paths.progDir + "www";
  std::vector<std::string> lines;
  lines.push_back("PidFile " + ApacheQuoted(work + "/httpd.pid"));
  lines.push_back("ErrorLog " + ApacheQuoted(work + "/error.log"));
  lines.push_back("Listen " + std::string(listenLoopback && !office ? "127.0.0.1" : "0.0.0.0") +
                  ":" + std::to_string(apachePort));
  lines.push_back("ServerName 127.0.0.1");
  lines.push_back("DocumentRoot " + ApacheQuoted(site));
  // Apache keeps its run-time files (locks, shared memory names) below the
  // server root unless told otherwise. The server root is the product's bin
  // folder, which may be read-only and is shared by every run, so they go to
  // the work folder, which is ours alone and removed at shut-down.
  lines.push_back("DefaultRuntimeDir " + ApacheQuoted(work));
  // Debian builds the process model and the modules behind DirectoryIndex,
  // TypesConfig and AddType as shared objects, where the Windows build had
  // them compiled in. They are loaded here, before the first line that uses
  // them; the relative names resolve against the server root given by -d.
  // PHP's module is not thread-safe, hence the one-process-per-request model;
  // it also gives the two or more processes the start-up waits for.
  lines.push_back("LoadModule mpm_prefork_module modules/mod_mpm_prefork.so");
  // One person browses the site: the server-room default of five children,
  // each with its own copy of PHP's writable memory, only costs the desktop
  // memory. Two children serve a page and a resource side by side from the
  // first request on (more come when both are busy); idle ones beyond that
  // end.
  lines.push_back("StartServers 2");
  lines.push_back("MinSpareServers 1");
  lines.push_back("MaxSpareServers 2");
  for (const ApacheModule& m : SiteModules()) {
    lines.push_back("LoadModule " + m.name + " " + m.file);
  }
  lines.push_back(
      "DirectoryIndex index.php index.html index.htm index.php5 index.php4 index.php3 "
      "default.htm default.html");
  lines.push_back("TypesConfig mime.types");
  lines.push_back("UseCanonicalName Off");
  // The PHP module of the product, under the name PHP 8 registers.
  lines.push_back("LoadModule php_module " +
                  ApacheQuoted(paths.binDir + std::string(kPhpModuleName)));
  lines.push_back("AddType application/x-httpd-php .php");
  // The site's folders take the .htaccess files that applications ship
  // (front controllers, WordPress's permalinks, "Require all denied" on
  // their data folders, php_value lines, caching headers), as Apache did
  // by default before 2.4 made it None. The product's own rules below do
  // not depend on them: they run before any .htaccess is read.
  lines.push_back("<Directory " + ApacheQuoted(site) + ">");
  lines.push_back("AllowOverride All");
  lines.push_back("</Directory>");
  // The .htaccess files themselves (and the password files kept beside
  // them, .htpasswd) are configuration, not pages.
  lines.push_back("<FilesMatch \"^\\.ht\">");
  lines.push_back("Require all denied");
  lines.push_back("</FilesMatch>");
  if (office) {
    for (std::string& l : OfficeRedirectLines(*office)) lines.push_back(std::move(l));
  }
  for (std::string& l : SiteAccessLines(apachePort, !listenLoopback && !office, guard)) {
    lines.push_back(std::move(l));
  }
  // After the host check in the file's order and, as a fixup, in the
  // request's too: the check sees the port the request came to.
  for (std::string& l : HomeHostLines(apachePort, homePort)) lines.push_back(std::move(l));
  // The phpMyAdmin that tools/make-product adds logs in to the database
  // server as root without asking, so it answers clients on this machine's
  // loopback addresses only, whatever address the server listens on (the
  // server settings offer all of them), and only when they named a loopback
  // host too; others get 403. The rule is the web server's, not
  // phpMyAdmin's: it covers every file of the folder, scripts that never
  // read phpMyAdmin's configuration and static files alike. It is a rule of
  // the server's own rewrite set, run with the host and key checks before
  // any folder's configuration: access rules of a folder are merged with
  // the site's .htaccess files, whose <If> and <Files> sections would come
  // after it and could grant what it refuses. A site's rewrite to the
  // folder comes back through the server's rules as a new request.
  for (std::string& l : LoopbackOnlyRewriteLines(apachePort, "/phpmyadmin")) {
    lines.push_back(std::move(l));
  }
  // The folder's own access rule stays as a second fence, and the folder
  // reads no .htaccess: it is the product's, not the site's.
  lines.push_back("<Directory " + ApacheQuoted(site + "/phpmyadmin") + ">");
  lines.push_back("AllowOverride None");
  lines.push_back(LoopbackOnlyRequire(apachePort));
  lines.push_back("</Directory>");
  if (office) {
    for (std::string& l : OfficeVirtualHostLines(*office)) lines.push_back(std::move(l));
  }
  // A lone "$" for the paths that hold "${" (see ApacheQuoted), defined
  // before its first use.
  const std::string dollar = "${" + std::string(kDollar) + "}";
  std::string text;
  if (std::any_of(lines.begin(), lines.end(),
                  [&](const std::string& l) { return l.find(dollar) != std::string::npos; })) {
    text = "Define " + std::string(kDollar) + " $\n";
  }
  for (const auto& l : lines) text += l + "\n";
  return text;
}

const std::vector<ApacheModule>& SiteModules() {
  // Debian builds each as a shared object, where the Windows build had most
  // compiled in. What the applications' .htaccess files use: access control
  // (Require, and the Order/Deny of older files), redirects, environment
  // variables, response headers and expiry times, compression (deflate
  // needs the filter module for AddOutputFilterByType), types, the index
  // file and rewriting, whose rules the product's own checks need as well.
  static const std::vector<ApacheModule> kModules = {
      {"authz_core_module", "modules/mod_authz_core.so"},
      {"authz_host_module", "modules/mod_authz_host.so"},
      {"access_compat_module", "modules/mod_access_compat.so"},
      {"alias_module", "modules/mod_alias.so"},
      {"env_module", "modules/mod_env.so"},
      {"setenvif_module", "modules/mod_setenvif.so"},
      {"headers_module", "modules/mod_headers.so"},
      {"expires_module", "modules/mod_expires.so"},
      {"filter_module", "modules/mod_filter.so"},
      {"deflate_module", "modules/mod_deflate.so"},
      {"dir_module", "modules/mod_dir.so"},
      {"mime_module", "modules/mod_mime.so"},
      {"rewrite_module", "modules/mod_rewrite.so"},
  };
  return kModules;
}

std::string ApacheParams(const std::string& binDir, const std::string& httpdConf) {
  // -d gives the server root that the relative names of httpd.conf resolve
  // against. -D FOREGROUND keeps the started process as the server's parent
  // instead of handing over to a detached daemon, so the id we hold is the
  // server, and the kernel ends it when the launcher dies.
  return "-d " + Quoted(binDir + std::string(kApacheDir)) + " -f " + Quoted(httpdConf) +
         " -D FOREGROUND";
}

std::string MysqldParams(const std::string& myIni, int port, const std::string& binDir) {
  // InnoDB stays on, as the server ships it: most PHP applications create
  // InnoDB tables and rely on its transactions and foreign keys, and refuse
  // to install without it. my.ini sizes it for one desktop user.
  return Quoted("--defaults-file=" + myIni) + " " + Quoted("--port=" + std::to_string(port)) + " " +
         Quoted("--language=" + binDir + std::string(kMysqlDir) + "/share/english") + " " +
         Quoted("--user=root");
}

std::string DatabaseSocketPath(const std::string& workDir,
                               const std::function<std::string()>& shortFolder,
                               const std::string& pathHash) {
  const std::string inWork = workDir + "/mysql.sock";
  if (inWork.size() <= kMaxSocketPath) return inWork;
  // The server could not bind a longer path, and PHP could not connect to
  // one. The name holds the path hash, as the instance lock's does, so that
  // products in different folders never share a socket.
  return shortFolder() + "/sitebox-" + pathHash + ".sock";
}

std::vector<IniKey> MyIniKeys(const ServerPaths& paths, const std::string& dataDir, int port,
                              const std::string& socket, bool takesTcp) {
  RefuseUnusablePaths(paths);
  RefuseUnusablePath(dataDir);
  RefuseUnusablePath(socket);
  const std::string section = "mysqld";
  std::vector<IniKey> keys = {
      {section, "basedir", MyIniQuoted(paths.binDir + std::string(kMysqlDir))},
      {section, "datadir", MyIniQuoted(paths.progDir + "data")},
      {section, "bind-address", "127.0.0.1"},
      {section, "port", std::to_string(port)},
      // Named either way, so that a my.ini left over from a run without TCP
      // does not keep it off.
      {section, "skip-networking", takesTcp ? "0" : "1"},
  };
  // The server's own default, named so that a my.ini left over from an
  // earlier run with another engine gets it back: applications are written
  // and tested against InnoDB, and a CREATE TABLE without an engine must give
  // them its transactions and foreign keys.
  keys.push_back({section, "default-storage-engine", "InnoDB"});
  // New databases and tables hold any text, Chinese and emoji included, as
  // the distributions configure the server and applications expect; the
  // server's own default is latin1. The collation is the one Debian sets.
  // Existing databases and tables keep the character set they were made
  // with.
  keys.push_back({section, "character-set-server", "utf8mb4"});
  keys.push_back({section, "collation-server", "utf8mb4_general_ci"});
  // The server's built-in folders for character sets and plugins are the
  // build machine's; the product carries the character sets and no plugins.
  keys.push_back({section, "character-sets-dir",
                  MyIniQuoted(paths.binDir + std::string(kMysqlDir) + "/share/charsets")});
  keys.push_back(
      {section, "plugin-dir", MyIniQuoted(paths.binDir + std::string(kMysqlDir) + "/lib/plugin")});
  // One statement or row may be as large as an upload (php.ini's
  // upload_max_filesize): an imported dump's long INSERT lines, a document
  // kept in a BLOB. The default of 16 MiB refuses them.
  keys.push_back({section, "max-allowed-packet", "256M"});
  // The server's socket and pid file default to system folders that an
  // ordinary user cannot write and that another server may be using; the
  // work folder (for the socket, a short private folder if need be) is ours
  // alone. Its error log goes there too, since the
  // server runs with its output discarded.
  keys.push_back({section, "socket", MyIniQuoted(socket)});
  keys.push_back({section, "pid-file", MyIniQuoted(paths.workDir + "/mysqld.pid")});
  keys.push_back({section, "log-error", MyIniQuoted(paths.workDir + "/mysqld.err")});
  // Sized for one person's site on a desktop instead of a server room: the
  // defaults hold 128 MiB caches and room for thousands of tables, which
  // doubled the server's memory for nothing here.
  // Aria's page cache: a desktop site's tables are small and the system's
  // file cache holds them anyway. Crash safety does not depend on it: Aria's
  // log and its transactional tables are left as they are.
  keys.push_back({section, "aria-pagecache-buffer-size", "4M"});
  // MyISAM's key cache: no table of ours is MyISAM; the server's own
  // temporary tables are Aria.
  keys.push_back({section, "key-buffer-size", "1M"});
  // The server's self-instrumentation, a tool for administrators.
  keys.push_back({section, "performance-schema", "OFF"});
  // Open tables and idle threads kept for reuse: one site, a few connections.
  keys.push_back({section, "table-open-cache", "64"});
  keys.push_back({section, "thread-cache-size", "2"});
  for (const IniKey& k : InnodbFileKeys()) keys.push_back({section, k.key, k.value});
  // InnoDB's page cache (at least 6 MiB with 16 KiB pages; the server-room
  // default is 128 MiB): it holds the pages a small site works on, and the
  // system's file cache holds the rest. Its memory is taken only as pages
  // are read. Start-up alone reads or creates some 280 pages (4.5 MiB: the
  // headers of the 128 rollback segments and the temporary tablespace's own
  // ones), fewer than the least size holds, so a smaller cache would save
  // nothing.
  keys.push_back({section, "innodb-buffer-pool-size", "16M"});
  // The buffer a transaction's log is gathered in before it is written, at
  // its least size; the default of 16 MiB serves bulk loads on a server.
  keys.push_back({section, "innodb-log-buffer-size", "2M"});
  // Every commit is on the disk before it is answered, as the server's
  // default has it: a site's order or post must survive the launcher being
  // killed or the machine losing power.
  keys.push_back({section, "innodb-flush-log-at-trx-commit", "1"});
  // One person's requests keep no more than a thread or two of each kind
  // busy; the defaults of four each are for a server's many clients. Two is
  // the least the server takes for its writers.
  keys.push_back({section, "innodb-read-io-threads", "1"});
  keys.push_back({section, "innodb-write-io-threads", "2"});
  keys.push_back({section, "innodb-purge-threads", "1"});
  // The cache's page list, saved at each stop and read back at the next
  // start, warms a large cache after a server's restart; here it only adds a
  // file and reads at start-up, which the small cache does not need.
  keys.push_back({section, "innodb-buffer-pool-dump-at-shutdown", "OFF"});
  keys.push_back({section, "innodb-buffer-pool-load-at-startup", "OFF"});
  if (dataDir != paths.progDir + "data") {
    keys.push_back({section, "datadir", MyIniQuoted(dataDir)});
  }
  return keys;
}

std::vector<IniKey> InnodbFileKeys() {
  const std::string section = "mysqld";
  return {
      // The system tablespace at the size InnoDB's own structures (its data
      // dictionary, the undo segments and the doublewrite area) take when it
      // is created, grown 4 MiB at a time instead of 64 MiB, so that the
      // data folder, and a copy of it made from a read-only medium, stays
      // small.
      {section, "innodb-data-file-path", "ibdata1:10M:autoextend"},
      {section, "innodb-autoextend-increment", "4"},
      // The undo log stays in the system tablespace: separate undo
      // tablespaces start at 10 MiB each. The number is fixed when the data
      // folder is created.
      {section, "innodb-undo-tablespaces", "0"},
      // The redo log at its least size (the default is 96 MiB). It only
      // needs to hold what is written between two checkpoints; one person's
      // site writes little, and a large import still works, with more
      // frequent checkpoints. A data folder made with another size has its
      // log rebuilt at the next start.
      {section, "innodb-log-file-size", "4M"},
      // The temporary tablespace, created at every start and removed at
      // every stop, at its least size instead of 12 MiB.
      {section, "innodb-temp-data-file-path", "ibtmp1:1M:autoextend"},
  };
}

std::vector<IniKey> PhpIniKeys(const std::string& binDir, int mysqlPort, const std::string& socket,
                               const PhpUserSettings& user) {
  RefuseUnusablePath(binDir);
  RefuseUnusablePath(socket);
  RefuseUnusablePath(user.sessionDir);
  RefuseUnusablePath(user.tempDir);
  const std::string php = binDir + std::string(kPhpDir);
  std::vector<IniKey> keys = {
      {"PHP", "extension_dir", PhpQuoted(php + "/ext")},
      {"PHP", "mime_magic.magicfile", PhpQuoted(php + "/ext/magic.mime")},
      {"Zend", "zend_extension_manager.optimizer_ts", PhpQuoted(php + "/Zend")},
      {"Zend", "zend_extension_ts", PhpQuoted(php + "/Zend/ZendExtensionManager.so")},
      {"ionCube", "zend_extension_ts", PhpQuoted(php + "/ionCube/ioncube_loader_lin_5.2.so")},
      {"MySQL", "mysql.default_port", std::to_string(mysqlPort)},
      // PHP 8 has no mysql extension any more; mysqli reads its own key. It
      // gets the same port so that scripts that leave the port out (and
      // phpMyAdmin) reach the product's database server.
      {"MySQLi", "mysqli.default_port", std::to_string(mysqlPort)},
      // To mysqli and PDO, "localhost" means a Unix socket, at the path built
      // into PHP unless these say otherwise: the system's own database
      // server's, where one runs. Most PHP applications connect to
      // "localhost", so these name the product's socket, even when the
      // product has no database server: a site must never reach the
      // system's.
      {"MySQL", "mysql.default_socket", PhpQuoted(socket)},
      {"MySQLi", "mysqli.default_socket", PhpQuoted(socket)},
      {"Pdo_mysql", "pdo_mysql.default_socket", PhpQuoted(socket)},
  };
  // PHP's built-in session folder is one that only Debian's PHP packages
  // create (and share among every PHP of the machine): without it every
  // login fails. The product's is the user's own and private.
  if (!user.sessionDir.empty()) {
    keys.push_back({"Session", "session.save_path", PhpQuoted(user.sessionDir)});
  }
  // Uploads and temporary files stay in the work folder: the user's alone,
  // and gone at shut-down.
  if (!user.tempDir.empty()) {
    keys.push_back({"PHP", "upload_tmp_dir", PhpQuoted(user.tempDir)});
    keys.push_back({"PHP", "sys_temp_dir", PhpQuoted(user.tempDir)});
  }
  // The user's clock: the database server gets the same zone, so PHP's
  // date() and the database's NOW() agree with each other and the desktop.
  if (!user.timeZone.empty()) keys.push_back({"Date", "date.timezone", PhpQuoted(user.timeZone)});
  // The carried OpenSSL and curl look for certificate authorities where
  // Debian keeps them; the running system's store may be elsewhere.
  if (!user.caBundle.empty()) {
    keys.push_back({"openssl", "openssl.cafile", PhpQuoted(user.caBundle)});
    keys.push_back({"curl", "curl.cainfo", PhpQuoted(user.caBundle)});
  }
  // Without it PHP logs into the web server's log in the work folder, which
  // goes at shut-down with what the user would have shown the author.
  if (!user.errorLog.empty()) keys.push_back({"PHP", "error_log", PhpQuoted(user.errorLog)});
  return keys;
}

std::vector<IniKey> PhpCliKeys() {
  return {{"PHP", "display_errors", "STDERR"}, {"PHP", "memory_limit", "-1"}};
}

const std::vector<std::string>& PhpCliExtensions() {
  static const std::vector<std::string> names = {"readline"};
  return names;
}

std::string ProgramSearchPath(const std::string& phpDir, const std::string& inherited) {
  const std::string rest =
      inherited.empty() ? std::string("/usr/local/bin:/usr/bin:/bin") : inherited;
  if (phpDir.empty() || phpDir.find(':') != std::string::npos) return rest;
  return phpDir + ":" + rest;
}

std::string PhpCliIniText(const std::string& phpIni) {
  std::string text = phpIni;
  for (const IniKey& k : PhpCliKeys()) text = ini::Write(text, k.section, k.key, k.value);
  if (!text.empty() && text.back() != '\n') text += '\n';
  // PHP takes a second extension line of the same key where ini::Write would
  // replace the first one, so these are lines of their own, in a section of
  // their own that PHP reads as any other.
  text += "\n[PHP]\n; The command line's own extensions.\n";
  for (const std::string& name : PhpCliExtensions()) text += "extension=" + name + "\n";
  return text;
}

IniKey SendmailKey(const std::string& sendmailPath, const std::string& outbox) {
  // PHP hands the value to the shell, so each path goes in the shell's single
  // quotes (a quote of its own as '\\''): a blank or a "$" in a folder's
  // path must not split the command or be expanded.
  const auto quoted = [](const std::string& path) {
    std::string out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  return {"mail function", "sendmail_path",
          PhpQuoted(quoted(sendmailPath) + " --outbox=" + quoted(outbox) + " -t -i")};
}

int ParsePortValue(const std::string& value) {
  // The rules of the platform's string-to-integer conversion: an optional
  // sign, decimal digits, nothing else, and a 32-bit range.
  std::size_t i = 0;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
  bool ok = i < value.size();
  for (std::size_t j = i; j < value.size(); ++j) {
    if (value[j] < '0' || value[j] > '9') ok = false;
  }
  if (ok) {
    errno = 0;
    long long n = std::strtoll(value.c_str(), nullptr, 10);
    if (errno == 0 && n >= INT_MIN && n <= INT_MAX) return static_cast<int>(n);
  }
  throw Exception("'" + value + "' is not a valid integer value");
}

bool BrowsersRefusePort(int port) {
  static constexpr int kRefused[] = {
      1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,
      42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,
      111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,  427,
      465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,  563,
      587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 4190,
      5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
  // Port 0 and anything beyond 16 bits cannot be named in an address; WebKit
  // also refuses 65535, which it uses to mean "no port".
  if (port <= 0 || port >= 65535) return true;
  return std::binary_search(std::begin(kRefused), std::end(kRefused), port);
}

bool IsInnodbSystemFile(std::string_view name) {
  // A prefix followed by decimal digits only.
  const auto numbered = [&](std::string_view prefix) {
    if (!StartsWith(name, prefix) || name.size() == prefix.size()) return false;
    return name.substr(prefix.size()).find_first_not_of("0123456789") == std::string_view::npos;
  };
  return numbered("ibdata") || numbered("ib_logfile") || numbered("undo");
}

bool IsDisposableDataFile(std::string_view name) {
  // What a server writes for its own run only: its pid file, its error log,
  // a left-over socket, and InnoDB's temporary tablespace, which every start
  // recreates.
  return EndsWith(name, ".pid") || EndsWith(name, ".err") || EndsWith(name, ".sock") ||
         EndsWith(name, ".sock.lock") || StartsWith(name, "ibtmp");
}

}  // namespace sitebox
