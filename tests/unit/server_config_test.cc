// The text rules of httpd.conf, my.ini and php.ini, the port conversion and
// the data-folder clean-up rule.
#include "server_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "errors.h"
#include "ini.h"

namespace sitebox {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

const ServerPaths kPaths{"/tmp/abc", "/opt/App/", "/opt/App/bin"};

TEST(HttpdConf, LinesInOrderWithModulesBeforeTheirUsers) {
  const std::string text = HttpdConfText(kPaths, true, false, 8080);
  ASSERT_EQ(text.back(), '\n');
  const auto lines = Lines(text);
  const std::vector<std::string> expected = {
      "PidFile \"/tmp/abc/httpd.pid\"",
      "ErrorLog \"/tmp/abc/error.log\"",
      "Listen 127.0.0.1:8080",
      "ServerName 127.0.0.1",
      "DocumentRoot \"/opt/App/www\"",
      "DefaultRuntimeDir \"/tmp/abc\"",
      "LoadModule mpm_prefork_module modules/mod_mpm_prefork.so",
      "StartServers 2",
      "MinSpareServers 1",
      "MaxSpareServers 2",
      "LoadModule authz_core_module modules/mod_authz_core.so",
      "LoadModule authz_host_module modules/mod_authz_host.so",
      "LoadModule access_compat_module modules/mod_access_compat.so",
      "LoadModule alias_module modules/mod_alias.so",
      "LoadModule env_module modules/mod_env.so",
      "LoadModule setenvif_module modules/mod_setenvif.so",
      "LoadModule headers_module modules/mod_headers.so",
      "LoadModule expires_module modules/mod_expires.so",
      "LoadModule filter_module modules/mod_filter.so",
      "LoadModule deflate_module modules/mod_deflate.so",
      "LoadModule dir_module modules/mod_dir.so",
      "LoadModule mime_module modules/mod_mime.so",
      "LoadModule rewrite_module modules/mod_rewrite.so",
      "DirectoryIndex index.php index.html index.htm index.php5 index.php4 index.php3 "
      "default.htm default.html",
      "TypesConfig mime.types",
      "UseCanonicalName Off",
      "LoadModule php_module \"/opt/App/bin/php/libphp.so\"",
      "AddType application/x-httpd-php .php",
      // The site's .htaccess files count, and are never served.
      "<Directory \"/opt/App/www\">",
      "AllowOverride All",
      "</Directory>",
      "<FilesMatch \"^\\.ht\">",
      "Require all denied",
      "</FilesMatch>",
  };
  // The access rules follow the module that runs them, in the server's own
  // rewrite set that runs before any folder's rules; phpMyAdmin's folder
  // also needs a loopback client and host, there and in the folder itself,
  // which reads no .htaccess.
  std::vector<std::string> all = expected;
  for (const std::string& l : SiteAccessLines(8080, false, {})) all.push_back(l);
  all.push_back(
      "RewriteCond expr \"!((-R '127.0.0.0/8' || -R '::1') && tolower(%{HTTP_HOST}) -in "
      "{'127.0.0.1', '127.0.0.1:8080', 'localhost', 'localhost:8080', '[::1]', "
      "'[::1]:8080'})\"");
  all.push_back("RewriteRule ^/+phpmyadmin(/|$) - [F,NC]");
  all.push_back("<Directory \"/opt/App/www/phpmyadmin\">");
  all.push_back("AllowOverride None");
  all.push_back(
      "Require expr \"(-R '127.0.0.0/8' || -R '::1') && tolower(%{HTTP_HOST}) -in "
      "{'127.0.0.1', '127.0.0.1:8080', 'localhost', 'localhost:8080', '[::1]', "
      "'[::1]:8080'}\"");
  all.push_back("</Directory>");
  EXPECT_EQ(lines, all);
}

// Every module httpd.conf loads for the site is one tools/make-product
// carries: a product without it would not start its web server.
TEST(HttpdConf, TheProductCarriesEverySiteModule) {
  std::ifstream in(std::string(SITEBOX_SOURCE_DIR) + "/tools/make-product");
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto from = script.find("\nmodules=\"");
  ASSERT_NE(from, std::string::npos);
  std::string list = script.substr(from, script.find('"', from + 10) - from) + " ";
  std::replace_if(
      list.begin(), list.end(), [](char c) { return c == '\n' || c == '"'; }, ' ');
  for (const ApacheModule& m : SiteModules()) {
    const std::string file = m.file.substr(m.file.rfind('/') + 1);
    EXPECT_NE(list.find(" " + file + " "), std::string::npos) << file;
  }
}

TEST(HttpdConf, AddressAndSiteFolderFollowTheirInputs) {
  struct Case {
    bool loopback, siteInWork;
    const char* listen;
    const char* root;
    const char* site;          // the folder whose .htaccess files count
    const char* loopbackOnly;  // the folder that answers loopback clients only
  } cases[] = {
      {true, false, "Listen 127.0.0.1:81", "DocumentRoot \"/opt/App/www\"",
       "<Directory \"/opt/App/www\">", "<Directory \"/opt/App/www/phpmyadmin\">"},
      {false, false, "Listen 0.0.0.0:81", "DocumentRoot \"/opt/App/www\"",
       "<Directory \"/opt/App/www\">", "<Directory \"/opt/App/www/phpmyadmin\">"},
      {true, true, "Listen 127.0.0.1:81", "DocumentRoot \"/tmp/abc/www\"",
       "<Directory \"/tmp/abc/www\">", "<Directory \"/tmp/abc/www/phpmyadmin\">"},
  };
  for (const Case& c : cases) {
    const auto lines = Lines(HttpdConfText(kPaths, c.loopback, c.siteInWork, 81));
    EXPECT_EQ(lines[2], c.listen);
    EXPECT_EQ(lines[4], c.root);
    const auto site = std::find(lines.begin(), lines.end(), c.site);
    ASSERT_NE(site, lines.end()) << c.site;
    EXPECT_EQ(site[1], "AllowOverride All");
    const auto pma = std::find(lines.begin(), lines.end(), c.loopbackOnly);
    ASSERT_NE(pma, lines.end()) << c.loopbackOnly;
    EXPECT_EQ(pma[1], "AllowOverride None");
  }
}

TEST(ServerCommandLines, ApacheRunsInTheForegroundWithItsRoot) {
  EXPECT_EQ(ApacheParams("/p/bin", "/w/httpd.conf"),
            "-d \"/p/bin/Apache\" -f \"/w/httpd.conf\" -D FOREGROUND");
  EXPECT_EQ(MysqldParams("/w/my.ini", 3307, "/p/bin"),
            "\"--defaults-file=/w/my.ini\" \"--port=3307\" "
            "\"--language=/p/bin/mysql/share/english\" \"--user=root\"");
}

// my.ini written key by key through the INI engine, as the stack does.
std::string WriteKeys(std::string text, const std::vector<IniKey>& keys) {
  for (const IniKey& k : keys) text = ini::Write(text, k.section, k.key, k.value);
  return text;
}

TEST(MyIni, KeysReadBackAsTheServerNeedsThem) {
  const std::string text =
      WriteKeys("", MyIniKeys(kPaths, "/opt/App/data", 3307, "/tmp/abc/mysql.sock"));
  auto get = [&](const char* key) { return ini::Read(text, "mysqld", key).value_or("<none>"); };
  EXPECT_EQ(get("basedir"), "/opt/App/bin/mysql");
  EXPECT_EQ(get("datadir"), "/opt/App/data");
  EXPECT_EQ(get("bind-address"), "127.0.0.1");
  EXPECT_EQ(get("port"), "3307");
  EXPECT_EQ(get("default-storage-engine"), "InnoDB");
  // New databases take any text, as the distributions set the server up.
  EXPECT_EQ(get("character-set-server"), "utf8mb4");
  EXPECT_EQ(get("collation-server"), "utf8mb4_general_ci");
  EXPECT_EQ(get("max-allowed-packet"), "256M");
  // The server's built-in folders are the build machine's.
  EXPECT_EQ(get("character-sets-dir"), "/opt/App/bin/mysql/share/charsets");
  EXPECT_EQ(get("plugin-dir"), "/opt/App/bin/mysql/lib/plugin");
  // The keys that decide InnoDB's files are my.ini's too, so the server runs
  // with the sizes the data folder was made with.
  for (const IniKey& k : InnodbFileKeys()) EXPECT_EQ(get(k.key.c_str()), k.value) << k.key;
  EXPECT_EQ(get("innodb-flush-log-at-trx-commit"), "1");
  EXPECT_EQ(get("socket"), "/tmp/abc/mysql.sock");
  EXPECT_EQ(get("pid-file"), "/tmp/abc/mysqld.pid");
  EXPECT_NE(text.find("datadir=\"/opt/App/data\""), std::string::npos);
  // TCP is on, and named so, and off where other users could not be kept
  // out of it, over a my.ini that had it the other way.
  EXPECT_EQ(get("skip-networking"), "0");
  const std::string off = WriteKeys(
      text, MyIniKeys(kPaths, "/opt/App/data", 3307, "/tmp/abc/mysql.sock", /*takesTcp=*/false));
  EXPECT_EQ(ini::Read(off, "mysqld", "skip-networking"), "1");
}

TEST(MyIni, CopiedDataFolderReplacesDatadirAndLeftOverLinesStay) {
  const std::string leftOver = "[mysqld]\nport=1\nkey_buffer_size=16M\n";
  const std::string text =
      WriteKeys(leftOver, MyIniKeys(kPaths, "/tmp/abc/data", 3306, "/tmp/abc/mysql.sock"));
  EXPECT_EQ(ini::Read(text, "mysqld", "datadir"), "/tmp/abc/data");
  EXPECT_EQ(ini::Read(text, "mysqld", "port"), "3306");
  EXPECT_EQ(ini::Read(text, "mysqld", "key_buffer_size"), "16M");
  // One line per key: the second datadir replaced the first in place.
  EXPECT_EQ(text.find("datadir="), text.rfind("datadir="));
}

TEST(PhpIni, KeysReplaceTemplateLinesInPlaceAndSkipComments) {
  const std::string tmpl =
      "[PHP]\n"
      ";extension_dir = \"./\"\n"
      "memory_limit = 128M\n"
      "[MySQL]\n"
      "mysql.default_port = 3306\n"
      "mysql.default_host =\n";
  std::vector<IniKey> keys = PhpIniKeys("/opt/App/bin", 0, "/tmp/abc/mysql.sock");
  const std::string text = WriteKeys(tmpl, keys);

  EXPECT_NE(text.find(";extension_dir = \"./\"\n"), std::string::npos);
  EXPECT_EQ(ini::Read(text, "PHP", "extension_dir"), "/opt/App/bin/php/ext");
  EXPECT_EQ(ini::Read(text, "PHP", "memory_limit"), "128M");
  // The port replaced the template's line where it stood, before the host.
  EXPECT_NE(text.find("mysql.default_port=0\nmysql.default_host =\n"), std::string::npos);
  EXPECT_EQ(ini::Read(text, "MySQLi", "mysqli.default_port"), "0");
  // "localhost" in mysqli and PDO means the product's socket, never the
  // system server's, even without a database server of the product's.
  for (const auto& [section, key] : {std::pair{"MySQL", "mysql.default_socket"},
                                     {"MySQLi", "mysqli.default_socket"},
                                     {"Pdo_mysql", "pdo_mysql.default_socket"}}) {
    EXPECT_EQ(ini::Read(text, section, key), "/tmp/abc/mysql.sock") << key;
  }
  // Both zend_extension_ts keys survive, one per section.
  EXPECT_EQ(ini::Read(text, "Zend", "zend_extension_ts"),
            "/opt/App/bin/php/Zend/ZendExtensionManager.so");
  EXPECT_EQ(ini::Read(text, "ionCube", "zend_extension_ts"),
            "/opt/App/bin/php/ionCube/ioncube_loader_lin_5.2.so");
  // Without the user's settings, the template's lines for them stay.
  EXPECT_EQ(text.find("session.save_path"), std::string::npos);
  EXPECT_EQ(text.find("date.timezone"), std::string::npos);
}

TEST(PhpIni, TheUsersFoldersZoneAndCertificatesReplaceTheTemplatesLines) {
  const std::string tmpl =
      "[PHP]\n;upload_tmp_dir =\n[Date]\ndate.timezone = UTC\n"
      "[Session]\n;session.save_path =\nsession.gc_probability = 1\n";
  PhpUserSettings user;
  user.sessionDir = "/home/u/.local/share/sitebox/h/php-sessions";
  user.tempDir = "/tmp/abc/php-tmp";
  user.timeZone = "Asia/Shanghai";
  user.caBundle = "/etc/pki/tls/certs/ca-bundle.crt";
  user.errorLog = "/home/u/.local/share/sitebox/h/php-errors.log";
  const std::string text =
      WriteKeys(tmpl, PhpIniKeys("/opt/App/bin", 3306, "/tmp/abc/mysql.sock", user));
  const struct {
    const char* section;
    const char* key;
    std::string value;
  } expected[] = {
      {"Session", "session.save_path", user.sessionDir},
      {"PHP", "upload_tmp_dir", user.tempDir},
      {"PHP", "sys_temp_dir", user.tempDir},
      {"Date", "date.timezone", "Asia/Shanghai"},
      {"openssl", "openssl.cafile", user.caBundle},
      {"curl", "curl.cainfo", user.caBundle},
      {"PHP", "error_log", user.errorLog},
      {"Session", "session.gc_probability", "1"},
  };
  for (const auto& e : expected) EXPECT_EQ(ini::Read(text, e.section, e.key), e.value) << e.key;
  // The zone replaced the template's UTC; the commented lines stay comments.
  EXPECT_EQ(text.find("= UTC"), std::string::npos);
  EXPECT_NE(text.find(";session.save_path =\n"), std::string::npos);
  // A session folder PHP's reader would misread is refused like any other.
  user.sessionDir = "/home/u/\"x\"";
  EXPECT_THROW(PhpIniKeys("/opt/App/bin", 3306, "/tmp/abc/mysql.sock", user), Exception);
}

// A folder path with what each file's reader would otherwise take for its own
// syntax: a blank, a backslash, a variable reference and a lone dollar.
TEST(GeneratedFiles, PathsAreEscapedAsEachReaderNeeds) {
  const std::string odd = "/opt/a b\\c ${x} $y";
  const ServerPaths paths{odd + "/work", odd + "/", odd + "/bin"};
  const std::string socket = odd + "/work/mysql.sock";

  // httpd.conf: "${" would be replaced by the variable x; it is spelled with
  // a defined lone "$", which the server does not expand again.
  const auto lines = Lines(HttpdConfText(paths, true, false, 80));
  EXPECT_EQ(lines.front(), "Define SITEBOX_DOLLAR $");
  const std::string apacheOdd = "/opt/a b\\c ${SITEBOX_DOLLAR}{x} $y";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DocumentRoot \"" + apacheOdd + "/www\""),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "LoadModule php_module \"" + apacheOdd + "/bin/php/libphp.so\""),
            lines.end());
  // Without a "${" the file has no definition and keeps its usual lines.
  EXPECT_EQ(Lines(HttpdConfText(kPaths, true, false, 80)).front(),
            "PidFile \"/tmp/abc/httpd.pid\"");

  // php.ini: backslash, quote and dollar behind a backslash.
  const auto php = PhpIniKeys(paths.binDir, 3306, socket);
  EXPECT_EQ(php.front().value, "\"/opt/a b\\\\c \\${x} \\$y/bin/php/ext\"");
  // sendmail_path is a shell command: the program and the outbox in the
  // shell's quotes, a "$" behind PHP's backslash.
  EXPECT_EQ(SendmailKey("/opt/it's here/sendmail", "/home/u/$x/outbox").value,
            "\"'/opt/it'\\\\''s here/sendmail' --outbox='/home/u/\\$x/outbox' -t -i\"");

  // my.ini: backslash behind a backslash; "$" means nothing there.
  const auto my = MyIniKeys(paths, paths.progDir + "data", 3306, socket);
  EXPECT_EQ(my.front().value, "\"/opt/a b\\\\c ${x} $y/bin/mysql\"");
}

TEST(GeneratedFiles, FoldersTheServersCannotBeGivenAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    const char* insert;
    const char* reason;
  } cases[] = {
      {"double quote", "say \"hi\"", "a double quote"},
      {"line feed", "two\nlines", "a line break"},
      {"carriage return", "two\rlines", "a line break"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = "/opt/" + std::string(c.insert);
    const std::vector<std::pair<std::string, ServerPaths>> places = {
        {"program folder", {"/tmp/abc", bad + "/", bad + "/bin"}},
        {"work folder", {bad, "/opt/App/", "/opt/App/bin"}},
    };
    for (const auto& [where, paths] : places) {
      SCOPED_TRACE(where);
      const std::string socket = paths.workDir + "/mysql.sock";
      const std::vector<std::function<void()>> writers = {
          [&] { HttpdConfText(paths, true, false, 80); },
          [&] { MyIniKeys(paths, paths.progDir + "data", 3306, socket); },
          [&] { PhpIniKeys(paths.binDir, 3306, socket); },
      };
      for (const auto& write : writers) {
        try {
          write();
          ADD_FAILURE() << "accepted";
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message().rfind("The folder \"" + bad, 0), 0u) << e.Message();
          EXPECT_NE(e.Message().find(std::string("its path holds ") + c.reason), std::string::npos)
              << e.Message();
        }
      }
    }
  }
}

TEST(DatabaseSocket, InTheWorkFolderUnlessItsPathIsTooLongForASocket) {
  const std::string hash(32, 'f');
  // A work folder whose socket path is exactly the longest a socket may have,
  // and one a byte longer.
  const std::string fits =
      "/" + std::string(kMaxSocketPath - std::string("//mysql.sock").size(), 'x');
  const std::string tooLong = fits + "y";
  struct Case {
    std::string work;
    std::string socket;
    bool asksForShortFolder;
  } cases[] = {
      {"/tmp/abc", "/tmp/abc/mysql.sock", false},
      {fits, fits + "/mysql.sock", false},
      {tooLong, "/run/user/1000/sitebox-" + hash + ".sock", true},
  };
  for (const Case& c : cases) {
    bool asked = false;
    const std::string socket = DatabaseSocketPath(
        c.work,
        [&] {
          asked = true;
          return std::string("/run/user/1000");
        },
        hash);
    EXPECT_EQ(socket, c.socket) << c.work.size();
    EXPECT_LE(socket.size(), kMaxSocketPath);
    EXPECT_EQ(asked, c.asksForShortFolder) << c.work.size();
  }
}

TEST(PortValue, ConvertsLikeTheIntegerConversion) {
  struct Case {
    const char* in;
    int out;
  } good[] = {{"80", 80}, {"8080", 8080}, {"+81", 81}, {"-1", -1}, {"0080", 80}};
  for (const Case& c : good) EXPECT_EQ(ParsePortValue(c.in), c.out) << c.in;
  for (const char* bad : {"", "abc", "80a", " 80", "8 0", "-", "99999999999", "0x50"}) {
    try {
      ParsePortValue(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

TEST(PortValue, BrowsersRefuseTheBadPortsAndNoOthers) {
  for (int port : {0, -1, 1, 25, 87, 6000, 6665, 6669, 10080, 65535, 70000}) {
    EXPECT_TRUE(BrowsersRefusePort(port)) << port;
  }
  for (int port : {80, 81, 86, 88, 443, 3306, 6670, 8080, 10081, 65534}) {
    EXPECT_FALSE(BrowsersRefusePort(port)) << port;
  }
}

TEST(DataCleanUp, InnodbsOwnFilesAreKnownByName) {
  for (const char* name :
       {"ibdata1", "ibdata2", "ib_logfile0", "ib_logfile101", "undo001", "undo127"}) {
    EXPECT_TRUE(IsInnodbSystemFile(name)) << name;
    EXPECT_FALSE(IsDisposableDataFile(name)) << name;
  }
  for (const char* name : {"ibdata", "ib_logfile", "undo", "ibtmp1", "ib_buffer_pool",
                           "ibdata1.bak", "undo001.old", "aria_log_control", "t.ibd"}) {
    EXPECT_FALSE(IsInnodbSystemFile(name)) << name;
  }
}

TEST(DataCleanUp, RemovesOnlyWhatNoLaterStartNeeds) {
  for (const char* name :
       {"host.pid", "mysqld.pid", "host.err", "mysql.sock", "mysql.sock.lock", "ibtmp1"}) {
    EXPECT_TRUE(IsDisposableDataFile(name)) << name;
  }
  for (const char* name :
       {"aria_log_control", "aria_log.00000001", "ibdata1", "ib_logfile0", "undo001",
        "ib_buffer_pool", "ddl_recovery.log", "tc.log", "multi-master.info", "mysql_upgrade_info",
        "mysql-bin.000001", "mysql-bin.index", "unknown.file"}) {
    EXPECT_FALSE(IsDisposableDataFile(name)) << name;
  }
}

}  // namespace
}  // namespace sitebox

namespace sitebox {
namespace {

// The command line's php.ini is the site's with its own differences: what the
// site's keys say stays, its errors also reach standard error, it has no
// memory limit, and it loads readline besides, once, whatever the site's file
// loads already.
TEST(PhpCliIni, IsTheSitesFileWithTheCommandLinesDifferences) {
  const std::string site =
      "[PHP]\nmemory_limit = 256M\ndisplay_errors = Off\nextension=mysqlnd\nextension=gd\n"
      "[Date]\ndate.timezone = \"Asia/Shanghai\"\n";
  const std::string cli = PhpCliIniText(site);
  EXPECT_EQ(ini::Read(cli, "PHP", "display_errors"), "STDERR");
  EXPECT_EQ(ini::Read(cli, "PHP", "memory_limit"), "-1");
  EXPECT_EQ(ini::Read(cli, "Date", "date.timezone"), "Asia/Shanghai");
  // The site's extension lines are all still there, and readline once more.
  EXPECT_NE(cli.find("extension=mysqlnd\nextension=gd\n"), std::string::npos);
  EXPECT_EQ(cli.find("extension=readline"), cli.rfind("extension=readline"));
  EXPECT_NE(cli.find("\nextension=readline\n"), std::string::npos);
  // A file without a final line break gets one before the added lines.
  EXPECT_NE(PhpCliIniText("[PHP]\nx=1").find("x=1\n"), std::string::npos);
}

TEST(ProgramSearchPath, PutsTheCarriedCommandLineFirst) {
  const struct {
    const char* phpDir;
    const char* inherited;
    const char* expected;
  } cases[] = {
      {"/opt/App/bin/php", "/usr/bin:/bin", "/opt/App/bin/php:/usr/bin:/bin"},
      // No PATH at all: Debian's default after the product's folder.
      {"/opt/App/bin/php", "", "/opt/App/bin/php:/usr/local/bin:/usr/bin:/bin"},
      // A folder with ':' would split into two wrong ones.
      {"/media/a:b/bin/php", "/usr/bin", "/usr/bin"},
      {"", "/usr/bin", "/usr/bin"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgramSearchPath(c.phpDir, c.inherited), c.expected) << c.phpDir;
  }
}

}  // namespace
}  // namespace sitebox
