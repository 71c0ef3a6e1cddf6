// The servers' generated configuration as the servers read it: the database
// socket PHP's "localhost" reaches, folder names that look like syntax,
// and phpMyAdmin kept to loopback clients.
#include <map>

#include "servers_test_support.h"

namespace sitebox::test {
namespace {

// PHP applications connect to "localhost", which mysqli and PDO take to mean
// a Unix socket. It must be the product's own database server's, also when
// the temporary folder's path is too long for a socket path, and never the
// socket of a server at the system's default path.
TEST_F(ServersTest, LocalhostReachesTheProductsOwnDatabase) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "skipped: the decoy at the system's socket path needs a mount namespace (root)";
  }
  WriteText(prog_ + "/www/localhost.php", R"php(<?php
mysqli_report(MYSQLI_REPORT_OFF);
$m = @new mysqli('localhost', 'root', '', 'demo');
if ($m->connect_errno) { echo "mysqli failed: ", $m->connect_error, "\n"; exit; }
$m->query("INSERT INTO guestbook (message) VALUES ('by-mysqli')");
try {
  $p = new PDO('mysql:host=localhost;dbname=demo', 'root', '');
  $p->exec("INSERT INTO guestbook (message) VALUES ('by-pdo')");
} catch (PDOException $e) {
  echo "pdo failed: ", $e->getMessage(), "\n";
  exit;
}
$n = $m->query("SELECT COUNT(*) FROM guestbook WHERE message LIKE 'by-%'")->fetch_row()[0];
echo "rows: $n\n";
)php");
  const std::string longTmp = dir_ + "/" + std::string(70, 't');
  fs::create_directories(longTmp);
  struct Case {
    const char* name;
    std::string tmp;
    bool socketInWork;
  } cases[] = {{"ordinary temporary folder", dir_ + "/tmp", true},
               {"temporary folder too long for a socket path", longTmp, false}};
  int expectedRows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("TMPDIR", c.tmp.c_str(), 1);
    // A server at the system's default path, as far as the launcher can
    // see: a listening socket there in a mount namespace of its own.
    const int decoy = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(decoy, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "/run/mysqld/mysqld.sock");
    StartLauncher([&] {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "/run/mysqld", "tmpfs", 0, nullptr) != 0 ||
          bind(decoy, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          listen(decoy, 4) != 0) {
        _exit(126);
      }
    });
    ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
    EXPECT_EQ(Key("my.ini", "mysqld", "socket").rfind(WorkDir() + "/", 0) == 0, c.socketInWork)
        << Key("my.ini", "mysqld", "socket");
    for (const char* key :
         {"mysql.default_socket", "mysqli.default_socket", "pdo_mysql.default_socket"}) {
      EXPECT_NE(ReadText(Work("php.ini")).find(key), std::string::npos) << key;
    }
    const HttpReply page = Http(ListenPort(), "GET", "/localhost.php");
    expectedRows += 2;
    EXPECT_EQ(page.body, "rows: " + std::to_string(expectedRows) + "\n");
    // Both rows are in the product's database, as its own pages see it.
    const std::string book = Http(ListenPort(), "GET", "/guestbook.php").body;
    EXPECT_NE(book.find("by-mysqli"), std::string::npos);
    EXPECT_NE(book.find("by-pdo"), std::string::npos);
    pollfd pending{decoy, POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 0), 0) << "something connected to the system's socket path";
    close(decoy);
    StopAndExpectNothingLeft();
  }
}

// The product's folder name is the user's choice. Whatever the generated files
// and command lines can carry works; what they cannot is refused, with a
// message, before any server starts.
TEST_F(ServersTest, FolderNamesThatLookLikeSyntax) {
  struct Case {
    const char* name;
    const char* refusal;  // expected in the launcher's output, or empty: it runs
  } cases[] = {
      {"with blank, 'quote' ${x} $x and \\ backslash", ""},
      {"with \"double quotes\"", "its path holds a double quote"},
      {"with a line\nbreak", "its path holds a line break"},
  };
  // A variable the web server or PHP would put in place of "${x}".
  setenv("x", "/elsewhere", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string renamed = dir_ + "/" + c.name;
    fs::rename(prog_, renamed);
    prog_ = renamed;
    std::error_code ec;
    fs::remove(dir_ + "/launcher.log", ec);
    StartLauncher();
    if (*c.refusal == '\0') {
      ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log") << ReadText(Work("error.log"));
      EXPECT_NE(Sign("from-an-odd-folder").body.find("Saved as entry"), std::string::npos);
      EXPECT_NE(Http(ListenPort(), "GET", "/guestbook.php").body.find("from-an-odd-folder"),
                std::string::npos);
    } else {
      ASSERT_TRUE(WaitFor(
          [&] { return ReadText(dir_ + "/launcher.log").find(c.refusal) != std::string::npos; },
          30s))
          << ReadText(dir_ + "/launcher.log");
      EXPECT_NE(
          ReadText(dir_ + "/launcher.log").find("The folder \"" + fs::canonical(prog_).string()),
          std::string::npos);
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(ServerProcesses(), 0u);
    }
    StopAndExpectNothingLeft();
  }
  unsetenv("x");
}

// The .htaccess files applications ship, as they ship them: a front
// controller, folders closed to the web in the syntax of either Apache
// version, php_value lines, and the directives of every module the product
// loads for them, none behind <IfModule>, so that a module missing from the
// product gives 500 here.
TEST_F(ServersTest, TheSitesHtaccessFilesWork) {
  const std::string www = prog_ + "/www";
  for (const char* folder : {"fc/assets", "data", "old", "phpv", "kit"}) {
    fs::create_directories(www + "/" + folder);
  }
  // The front controller of WordPress and of most frameworks.
  WriteText(www + "/fc/.htaccess",
            "RewriteEngine On\nRewriteBase /fc/\nRewriteRule ^index\\.php$ - [L]\n"
            "RewriteCond %{REQUEST_FILENAME} !-f\nRewriteCond %{REQUEST_FILENAME} !-d\n"
            "RewriteRule . /fc/index.php [L]\n");
  WriteText(www + "/fc/index.php", "<?php echo 'front:', $_SERVER['REQUEST_URI'];");
  WriteText(www + "/fc/assets/style.css", "body{}");
  WriteText(www + "/data/.htaccess", "Require all denied\n");
  WriteText(www + "/data/secret.txt", "the data folder's secret");
  WriteText(www + "/old/.htaccess", "Order deny,allow\nDeny from all\n");
  WriteText(www + "/old/secret.txt", "the old folder's secret");
  WriteText(www + "/phpv/.htaccess", "php_value memory_limit 77M\nphp_flag short_open_tag on\n");
  WriteText(www + "/phpv/index.php",
            "<?php echo 'memory=', ini_get('memory_limit'), ';short=', ini_get('short_open_tag');");
  WriteText(www + "/kit/.htaccess",
            "Options -Indexes\nDirectoryIndex start.php\nAddType text/plain .log\n"
            "AddDefaultCharset UTF-8\nSetEnv KIT_FLAG from-htaccess\n"
            "SetEnvIf Request_URI kit KIT_SEEN=1\nHeader set X-Kit yes\n"
            "ExpiresActive On\nExpiresByType text/html \"access plus 1 hour\"\n"
            "AddOutputFilterByType DEFLATE text/html text/plain\n"
            "Redirect 301 /kit/old.html /kit/start.php\n"
            "<Files secret.log>\nRequire all denied\n</Files>\n"
            "Order allow,deny\nAllow from all\n");
  WriteText(www + "/kit/start.php",
            "<?php echo 'flag=', $_SERVER['KIT_FLAG'] ?? '', ';seen=', $_SERVER['KIT_SEEN'] ?? '', "
            "';', str_repeat('padding ', 200);");
  WriteText(www + "/kit/notes.log", "plain notes");
  WriteText(www + "/kit/secret.log", "the kit's secret");
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  struct Case {
    const char* path;
    const char* headers;
    int status;
    const char* body;    // part of the body, or empty
    const char* header;  // part of the header lines, or empty
  } cases[] = {
      {"/fc/some/pretty/path?x=1", "", 200, "front:/fc/some/pretty/path?x=1", ""},
      {"/fc/", "", 200, "front:/fc/", ""},
      {"/fc/assets/style.css", "", 200, "body{}", ""},
      {"/data/secret.txt", "", 403, "", ""},
      {"/data/", "", 403, "", ""},
      {"/old/secret.txt", "", 403, "", ""},
      {"/phpv/", "", 200, "memory=77M;short=1", ""},
      {"/kit/", "", 200, "flag=from-htaccess;seen=1;", "X-Kit: yes"},
      {"/kit/", "", 200, "", "Cache-Control: max-age=3600"},
      {"/kit/", "Accept-Encoding: gzip\r\n", 200, "", "Content-Encoding: gzip"},
      {"/kit/notes.log", "", 200, "plain notes", "Content-Type: text/plain; charset=UTF-8"},
      {"/kit/old.html", "", 301, "", "/kit/start.php"},
      {"/kit/secret.log", "", 403, "", ""},
      // The files that say all this are not pages.
      {"/kit/.htaccess", "", 403, "", ""},
      {"/fc/.htaccess", "", 403, "", ""},
  };
  for (const Case& c : cases) {
    const HttpReply r = Http(ListenPort(), "GET", c.path, "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.path << "\n" << r.headers << "\n" << r.body;
    EXPECT_NE(r.body.find(c.body), std::string::npos) << c.path << ": " << r.body;
    EXPECT_NE(r.headers.find(c.header), std::string::npos) << c.path << ": " << r.headers;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.path;
  }
  EXPECT_EQ(ReadText(Work("error.log")).find("not allowed here"), std::string::npos)
      << ReadText(Work("error.log"));
  StopAndExpectNothingLeft();
}

// Reports PHP's session as a site keeps it with a lasting cookie, and where
// PHP puts its files.
constexpr const char* kSessionPage = R"php(<?php
session_set_cookie_params(['lifetime' => 86400]);
session_start();
$_SESSION['n'] = ($_SESSION['n'] ?? 0) + 1;
echo 'n=', $_SESSION['n'], ';id=', session_id(), ';path=', session_save_path(),
  ';gc=', ini_get('session.gc_probability'), ';upload=', ini_get('upload_tmp_dir'),
  ';temp=', sys_get_temp_dir(), ';';
)php";

// Sessions live in a private folder of the user's beside the site's
// cookies: a login kept by a lasting cookie is there after a restart. On the
// user's machine PHP's built-in session folder, which only Debian's packages
// make, does not exist; it is hidden here where root can hide it.
TEST_F(ServersTest, SessionsStayWithTheUserAcrossRestarts) {
  WriteText(prog_ + "/www/session.php", kSessionPage);
  const std::string dataHome = dir_ + "/xdg-data";
  setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
  const bool hide = geteuid() == 0 && fs::exists("/var/lib/php");
  if (!hide) std::cout << "note: /var/lib/php stays visible (hiding it needs root)\n";
  const auto start = [&] {
    StartLauncher([&] {
      if (hide && (unshare(CLONE_NEWNS) != 0 ||
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   mount("tmpfs", "/var/lib/php", "tmpfs", MS_RDONLY, nullptr) != 0)) {
        _exit(126);
      }
    });
  };
  start();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  const HttpReply first = Http(ListenPort(), "GET", "/session.php");
  ASSERT_EQ(Field(first.body, "n"), "1") << first.body << ReadText(Work("error.log"));
  const std::string id = Field(first.body, "id");
  EXPECT_NE(first.headers.find("PHPSESSID=" + id), std::string::npos) << first.headers;
  const std::string folder =
      dataHome + "/sitebox/" + TKel::Md5Hex(fs::canonical(Exe()).string()) + "/php-sessions";
  EXPECT_EQ(Field(first.body, "path"), folder);
  EXPECT_TRUE(fs::exists(folder + "/sess_" + id)) << Listing(folder);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_NE(Field(first.body, "gc"), "0");
  EXPECT_EQ(Field(first.body, "upload").rfind(WorkDir() + "/", 0), 0u) << first.body;
  EXPECT_EQ(Field(first.body, "temp").rfind(WorkDir() + "/", 0), 0u) << first.body;
  const auto withSession = [&] {
    std::string key = SiteKeyHeader(ListenPort());
    key.erase(key.size() - 2);
    return key + "; PHPSESSID=" + id + "\r\n";
  };
  EXPECT_EQ(Field(Http(ListenPort(), "GET", "/session.php", "", withSession()).body, "n"), "2");
  StopAndExpectNothingLeft();

  start();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  const HttpReply again = Http(ListenPort(), "GET", "/session.php", "", withSession());
  EXPECT_EQ(Field(again.body, "n"), "3") << again.body;
  EXPECT_EQ(Field(again.body, "id"), id);
  StopAndExpectNothingLeft();
  unsetenv("XDG_DATA_HOME");
}

// The time and the text as an application sees them: PHP's clock and the
// database's against the user's zone, zone names in SQL, and Chinese text in
// a table made without naming a character set, written through a utf8mb4
// connection as applications connect.
constexpr const char* kClockPage = R"php(<?php
$m = new mysqli('localhost', 'root', '');
$m->set_charset('utf8mb4');
$r = $m->query("SELECT TIMESTAMPDIFF(SECOND, UTC_TIMESTAMP(), NOW()), " .
  "CONVERT_TZ('2024-01-01 00:00:00', 'UTC', 'Asia/Shanghai'), @@character_set_server, " .
  "@@collation_server")->fetch_row();
echo 'zone=', date_default_timezone_get(), ';php=', date('Z'), ';sql=', $r[0],
  ';convert=', $r[1], ';charset=', $r[2], ' ', $r[3], ';';
mysqli_report(MYSQLI_REPORT_OFF);
$m->query('CREATE DATABASE IF NOT EXISTS zh');
$m->query('CREATE TABLE IF NOT EXISTS zh.t (v VARCHAR(40))');
$ok = $m->query("INSERT INTO zh.t VALUES ('服务器 🚀')");
echo 'insert=', $ok ? 'ok' : $m->error, ';back=',
  $m->query('SELECT v FROM zh.t LIMIT 1')->fetch_row()[0] ?? '', ';';
)php";

TEST_F(ServersTest, PhpAndTheDatabaseKeepTheUsersZoneAndText) {
  WriteText(prog_ + "/www/clock.php", kClockPage);
  struct Case {
    const char* tz;
    const char* zone;
    const char* offset;  // seconds east of UTC; neither zone keeps summer time
  } cases[] = {{"Asia/Shanghai", "Asia/Shanghai", "28800"},
               {":Asia/Kolkata", "Asia/Kolkata", "19800"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    StartLauncher([&] { setenv("TZ", c.tz, 1); });
    ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
    const HttpReply r = Http(ListenPort(), "GET", "/clock.php");
    EXPECT_EQ(Field(r.body, "zone"), c.zone) << r.body;
    EXPECT_EQ(Field(r.body, "php"), c.offset) << r.body;
    EXPECT_EQ(Field(r.body, "sql"), c.offset) << r.body;
    EXPECT_EQ(Field(r.body, "convert"), "2024-01-01 08:00:00") << r.body;
    EXPECT_EQ(Field(r.body, "charset"), "utf8mb4 utf8mb4_general_ci") << r.body;
    EXPECT_EQ(Field(r.body, "insert"), "ok") << r.body;
    EXPECT_EQ(Field(r.body, "back"), "服务器 🚀") << r.body;
    StopAndExpectNothingLeft();
  }
}

// Nothing that the servers read at run time may name where the build
// machine's packages keep their files: the user's machine has none of them,
// or another program's there. Asked of the generated files, of the template,
// and of the servers themselves, which also have their built-in defaults.
constexpr const char* kSettingsPage = R"php(<?php
foreach (ini_get_all(null, false) as $k => $v) echo "php $k=$v\n";
$m = new mysqli('localhost', 'root', '');
foreach ($m->query('SHOW GLOBAL VARIABLES') as $row) {
  echo 'sql ', $row['Variable_name'], '=', $row['Value'], "\n";
}
)php";

TEST_F(ServersTest, NothingTheServersReadNamesTheBuildMachinesPackages) {
  WriteText(prog_ + "/www/settings.php", kSettingsPage);
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  const HttpReply settings = Http(ListenPort(), "GET", "/settings.php");
  ASSERT_NE(settings.body.find("php session.save_path="), std::string::npos) << settings.body;
  ASSERT_NE(settings.body.find("sql basedir="), std::string::npos) << settings.body.substr(
      settings.body.find("php zend") == std::string::npos ? 0 : settings.body.find("php zend"));
  const std::pair<std::string, std::string> sources[] = {
      {"httpd.conf", ReadText(Work("httpd.conf"))},
      {"php.ini", ReadText(Work("php.ini"))},
      {"my.ini", ReadText(Work("my.ini"))},
      {"the template php.ini", ReadText(prog_ + "/bin/php/php.ini")},
      {"the servers' settings", settings.body},
  };
  for (const auto& [what, text] : sources) {
    for (const char* place :
         {"/usr/lib/php", "/var/lib/php", "/etc/php", "/usr/share/php", "/usr/share/mysql",
          "/usr/share/mariadb", "/etc/mysql", "/var/lib/mysql", "/usr/lib/mysql", "/run/mysqld",
          "/var/run/mysqld", "/etc/apache2", "/usr/lib/apache2", "/var/lib/phpmyadmin"}) {
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find(place), std::string::npos) << what << ": " << line;
      }
    }
  }
  StopAndExpectNothingLeft();
}

// Asks a loopback HTTPS server through PHP's streams and through curl, each
// verifying the server's certificate as PHP does by default.
constexpr const char* kHttpsPage = R"php(<?php
$url = 'https://localhost:' . (int) $_GET['port'] . '/';
echo 'streams=', @file_get_contents($url) === false ? 'refused' : 'verified', ';';
$c = curl_init($url);
curl_setopt($c, CURLOPT_RETURNTRANSFER, true);
echo 'curl=', curl_exec($c) === false ? 'refused' : 'verified', ';';
)php";

// PHP verifies HTTPS against the store of the system it runs on, wherever
// that distribution keeps it. Each layout is made in a mount namespace of
// the launcher's own: /etc seen through an overlay that adds the layout's
// file with a test authority in it and takes Debian's away.
TEST_F(ServersTest, PhpVerifiesHttpsWithTheRunningSystemsStore) {
  if (geteuid() != 0) GTEST_SKIP() << "skipped: the stores' layouts need a mount namespace (root)";
  const std::string ca = dir_ + "/ca";
  fs::create_directories(ca);
  const std::string openssl = "cd '" + ca + "' && openssl ";
  ASSERT_EQ(Sh(openssl +
               "req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Test-Authority "
               "-keyout ca.key -out ca.pem >/dev/null 2>&1 && " +
               openssl +
               "req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key "
               "-out server.csr >/dev/null 2>&1 && printf "
               "'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' >ext && " +
               openssl +
               "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
               "-extfile ext -out server.pem >/dev/null 2>&1"),
            0);
  const int tlsPort = TKel::FindFreePort(ListenPort() > 0 ? ListenPort() + 100 : 19443, true);
  const pid_t tls = fork();
  ASSERT_GE(tls, 0);
  if (tls == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    const std::string accept = "127.0.0.1:" + std::to_string(tlsPort);
    const std::string cert = ca + "/server.pem", key = ca + "/server.key";
    execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert",
           cert.c_str(), "-key", key.c_str(), "-www", static_cast<char*>(nullptr));
    _exit(127);
  }
  WriteText(prog_ + "/www/https.php", kHttpsPage);
  const std::string authority = ReadText(ca + "/ca.pem");
  struct Case {
    const char* layout;
    const char* store;  // below /etc, where the test authority is put; empty: nowhere
    bool verified;
  } cases[] = {
      {"Debian and Ubuntu", "ssl/certs/ca-certificates.crt", true},
      {"Fedora", "pki/tls/certs/ca-bundle.crt", true},
      {"Arch", "ca-certificates/extracted/tls-ca-bundle.pem", true},
      // The authority in no store: the requests are verified, and refused.
      {"an authority the system does not trust", "", false},
  };
  // The overlay's own folders on a file system that can hold them (the
  // temporary folder may itself be an overlay).
  const std::string layers = dir_ + "/layers";
  fs::create_directories(layers);
  ASSERT_EQ(mount("tmpfs", layers.c_str(), "tmpfs", 0, "mode=0700"), 0) << std::strerror(errno);
  mounted_ = layers;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::string upper = layers + "/etc-" + std::to_string(++n), work = upper + "-work";
    fs::create_directories(upper + "/ssl/certs");
    fs::create_directories(work);
    // A whiteout hides Debian's store from the overlay's view.
    ASSERT_EQ(mknod((upper + "/ssl/certs/ca-certificates.crt").c_str(), S_IFCHR | 0600, 0), 0);
    if (*c.store != '\0') {
      const fs::path store = fs::path(upper) / c.store;
      std::error_code ec;
      fs::remove(store, ec);
      fs::create_directories(store.parent_path());
      WriteText(store.string(), authority);
    }
    const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    StartLauncher([&] {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        _exit(126);
      }
    });
    if (!WaitServing() && WaitLauncherEnd(5s) == 126) {
      kill(tls, SIGTERM);
      waitpid(tls, nullptr, 0);
      GTEST_SKIP() << "skipped: this kernel cannot show /etc through an overlay";
    }
    ASSERT_TRUE(LauncherRunning()) << ReadText(dir_ + "/launcher.log");
    const HttpReply r = Http(ListenPort(), "GET", "/https.php?port=" + std::to_string(tlsPort));
    const std::string expected = c.verified ? "verified" : "refused";
    EXPECT_EQ(Field(r.body, "streams"), expected) << r.body;
    EXPECT_EQ(Field(r.body, "curl"), expected) << r.body;
    StopAndExpectNothingLeft();
  }
  kill(tls, SIGTERM);
  waitpid(tls, nullptr, 0);
}

// phpMyAdmin as tools/make-product sets it up logs in as root by itself. It
// must answer loopback clients only, whatever the web server listens on. No
// other host is ever sent anything here: a second web server on the product's
// generated configuration takes the client address from a header, as behind
// a proxy, so that the refusal rule is evaluated for a documentation address
// (192.0.2.10) while every byte goes over the loopback interface.
TEST_F(ServersTest, PhpMyAdminAnswersLoopbackClientsOnly) {
  std::error_code ec;
  fs::remove_all(prog_, ec);
  ASSERT_EQ(Sh("cp -a '" + std::string(SITEBOX_PMA_PRODUCT_TEMPLATE) + "' '" + prog_ + "'"), 0);
  // The site's own .htaccess grants everyone everything in every way a
  // folder's rules can, and leads its own addresses into phpMyAdmin's
  // folder; none of it reaches the folder's rule.
  WriteText(prog_ + "/www/.htaccess",
            "Require all granted\n<If \"true\">\nRequire all granted\n</If>\n"
            "<Files \"*\">\nRequire all granted\n</Files>\nRewriteEngine On\n"
            "RewriteRule ^pma/(.*)$ /phpmyadmin/$1 [L]\n"
            "RewriteRule ^pma-file/(.*)$ phpmyadmin/$1 [L]\n");
  WriteText(prog_ + "/www/phpmyadmin/.htaccess", "Require all granted\n");
  SetConfig(ConfigIni(std::to_string(webPort_)));
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");

  // From this machine the page comes, logged in.
  const HttpReply own = Http(ListenPort(), "GET", "/phpmyadmin/index.php");
  EXPECT_EQ(own.status, 200) << own.body.substr(0, 2000);
  EXPECT_NE(own.body.find("phpMyAdmin"), std::string::npos) << own.body.substr(0, 2000);

  const std::string conf = ReadText(Work("httpd.conf"));
  const std::string listen = "Listen 127.0.0.1:" + std::to_string(ListenPort());
  const auto at = conf.find(listen);
  ASSERT_NE(at, std::string::npos) << conf;
  const int probePort = TKel::FindFreePort(ListenPort() + 1, true);
  std::string probe = conf;
  probe.replace(at, listen.size(), "Listen 127.0.0.1:" + std::to_string(probePort));
  for (const char* own : {"PidFile ", "ErrorLog ", "DefaultRuntimeDir "}) {
    const auto line = probe.find(own);
    ASSERT_NE(line, std::string::npos) << own;
    probe.erase(line, probe.find('\n', line) - line + 1);
  }
  fs::create_directories(dir_ + "/probe");
  probe = "PidFile \"" + dir_ + "/probe/httpd.pid\"\nErrorLog \"" + dir_ +
          "/probe/error.log\"\nDefaultRuntimeDir \"" + dir_ + "/probe\"\n" + probe +
          "LoadModule remoteip_module /usr/lib/apache2/modules/mod_remoteip.so\n"
          "RemoteIPHeader X-Probe-Client\nRemoteIPInternalProxy 127.0.0.1\n";
  WriteText(dir_ + "/probe/httpd.conf", probe);
  const std::string apache = prog_ + "/bin/Apache/Apache";
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    // A session of its own, as the launcher gives its servers: the web
    // server's parent ends its children by signalling its whole group.
    setsid();
    setenv("PHPRC", WorkDir().c_str(), 1);
    setenv("PHP_INI_SCAN_DIR", "", 1);
    const std::string root = prog_ + "/bin/Apache";
    const std::string file = dir_ + "/probe/httpd.conf";
    execl(apache.c_str(), apache.c_str(), "-d", root.c_str(), "-f", file.c_str(), "-D",
          "FOREGROUND", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Up once it has written its pid file and answers (and still runs: the
  // port could have been taken by another program meanwhile).
  const bool up = WaitFor(
                      [&] {
                        return fs::exists(dir_ + "/probe/httpd.pid") &&
                               Http(probePort, "GET", "/robots.txt").status != 0;
                      },
                      30s) &&
                  waitpid(server, nullptr, WNOHANG) == 0;

  struct Case {
    const char* path;
    const char* client;
    int status;
  };
  const Case cases[] = {
      {"/phpmyadmin/index.php", "192.0.2.10", 403},
      {"/phpmyadmin/", "192.0.2.10", 403},
      {"/phpmyadmin", "192.0.2.10", 403},
      {"//phpmyadmin/index.php", "192.0.2.10", 403},
      {"/./phpmyadmin/favicon.ico", "192.0.2.10", 403},
      {"/phpmyadmin/show_config_errors.php", "192.0.2.10", 403},
      {"/phpmyadmin/favicon.ico", "192.0.2.10", 403},
      {"/phpmyadmin/favicon.ico", "2001:db8::10", 403},
      {"/PhpMyAdmin/favicon.ico", "192.0.2.10", 403},
      // The site's way in, by its address and by the folder's file path.
      {"/pma/favicon.ico", "192.0.2.10", 403},
      {"/pma-file/favicon.ico", "192.0.2.10", 403},
      {"/pma/index.php", "192.0.2.10", 403},
      // The same requests from loopback addresses pass the same route.
      {"/phpmyadmin/favicon.ico", "127.0.0.1", 200},
      {"/phpmyadmin/favicon.ico", "127.0.0.2", 200},
      {"/phpmyadmin/favicon.ico", "::1", 200},
      {"/phpmyadmin/index.php", "127.0.0.1", 200},
      {"/pma/favicon.ico", "127.0.0.1", 200},
      {"/pma-file/favicon.ico", "127.0.0.1", 200},
      // The site itself stays open to whoever the server listens for.
      {"/", "192.0.2.10", 200},
  };
  // The probe server asks for the product's key under the product's port.
  const std::string key = SiteKeyHeader(ListenPort());
  ASSERT_FALSE(key.empty()) << conf;
  if (up) {
    for (const Case& c : cases) {
      const HttpReply r = Http(probePort, "GET", c.path, "",
                               "X-Probe-Client: " + std::string(c.client) + "\r\n" + key);
      EXPECT_EQ(r.status, c.status) << c.path << " from " << c.client;
    }
  }
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
  ASSERT_TRUE(up) << ReadText(dir_ + "/probe/error.log") << probe;
  StopAndExpectNothingLeft();
}

}  // namespace
}  // namespace sitebox::test

namespace sitebox::test {
namespace {

// Answers for each extension named in `n` (commas between) whether it is
// loaded, "NAME=1;" or "NAME=0;", from the web server or the command line.
constexpr const char* kExtensionsPage = R"php(<?php
$names = explode(',', PHP_SAPI === 'cli' ? $argv[1] : $_GET['n']);
foreach ($names as $n) {
  $on = extension_loaded($n) || ($n === 'opcache' && extension_loaded('Zend OPcache'));
  echo $n, '=', $on ? 1 : 0, ';';
}
)php";

// Every extension the product carries is loaded by the site's PHP and by its
// command line, or the template names it with the reason it is not
// ("; not loaded: NAME: REASON"): an extension carried but never loaded is
// what made applications fail that run on any stock PHP.
TEST_F(ServersTest, EveryCarriedExtensionIsLoadedOrNamedWithItsReason) {
  std::vector<std::string> carried;
  for (const auto& e : fs::directory_iterator(prog_ + "/bin/php/ext")) {
    if (e.path().extension() == ".so") carried.push_back(e.path().stem().string());
  }
  std::sort(carried.begin(), carried.end());
  // Debian's PHP loads these, and the applications of the apps suite need them.
  for (const char* name : {"calendar", "ffi", "ftp", "gettext", "gmp", "ldap", "phar", "posix",
                           "readline", "shmop", "snmp", "sysvmsg", "sysvsem", "sysvshm"}) {
    EXPECT_NE(std::find(carried.begin(), carried.end(), name), carried.end()) << name;
  }
  std::map<std::string, std::string> reasons;
  std::istringstream lines(ReadText(prog_ + "/bin/php/php.ini"));
  const std::string mark = "; not loaded: ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(mark, 0) != 0) continue;
    const std::string rest = line.substr(mark.size());
    const std::size_t colon = rest.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    reasons[rest.substr(0, colon)] = rest.substr(colon + 2);
  }
  for (const auto& [name, why] : reasons) {
    EXPECT_NE(std::find(carried.begin(), carried.end(), name), carried.end())
        << name << " is named but not carried";
    EXPECT_GE(why.size(), 10u) << name << " has no reason";
  }
  WriteText(prog_ + "/www/extensions.php", kExtensionsPage);
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  std::string list;
  for (const std::string& n : carried) list += (list.empty() ? "" : ",") + n;
  const HttpReply web = Http(ListenPort(), "GET", "/extensions.php?n=" + list);
  const std::string cli =
      Output("'" + Exe() + "' /php '" + prog_ + "/www/extensions.php' " + list + " 2>&1");
  std::cout << "| extension | web server | command line |\n|---|---|---|\n";
  for (const std::string& n : carried) {
    SCOPED_TRACE(n);
    const bool inWeb = Field(web.body, n) == "1", inCli = Field(cli, n) == "1";
    const auto it = reasons.find(n);
    const std::string why = it == reasons.end() ? "" : it->second;
    std::cout << "| " << n << " | " << (inWeb ? "loaded" : "not loaded: " + why) << " | "
              << (inCli ? "loaded" : "not loaded: " + why) << " |\n";
    EXPECT_TRUE(inWeb || !why.empty()) << web.body;
    EXPECT_TRUE(inCli || !why.empty()) << cli;
    // A reason for an extension that is loaded everywhere is stale.
    EXPECT_FALSE(inWeb && inCli && !why.empty());
  }
  StopAndExpectNothingLeft();
}

// Production settings: a deprecation shows nothing on the page and is in the
// log in the user's data; the site's .htaccess can still put errors on the
// page while its author develops.
TEST_F(ServersTest, ErrorsAreLoggedNotShownUnlessTheSiteAsks) {
  const std::string share = dir_ + "/share";
  setenv("XDG_DATA_HOME", share.c_str(), 1);
  const std::string page = R"php(<?php
$s = null;
echo 'length=', strlen($s), ';';
)php";
  WriteText(prog_ + "/www/deprecated.php", page);
  fs::create_directories(prog_ + "/www/dev");
  WriteText(prog_ + "/www/dev/deprecated.php", page);
  WriteText(prog_ + "/www/dev/.htaccess", "php_flag display_errors on\n");
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  const HttpReply quiet = Http(ListenPort(), "GET", "/deprecated.php");
  EXPECT_EQ(quiet.status, 200);
  EXPECT_EQ(quiet.body, "length=0;");
  const std::string log =
      share + "/sitebox/" + TKel::Md5Hex(fs::canonical(Exe()).string()) + "/php-errors.log";
  EXPECT_TRUE(WaitFor([&] { return ReadText(log).find("Deprecated") != std::string::npos; }, 5s))
      << log;
  EXPECT_NE(ReadText(log).find("strlen(): Passing null"), std::string::npos) << ReadText(log);
  EXPECT_NE(ReadText(log).find("deprecated.php on line 3"), std::string::npos);
  const HttpReply shown = Http(ListenPort(), "GET", "/dev/deprecated.php");
  EXPECT_NE(shown.body.find("Deprecated"), std::string::npos) << shown.body;
  StopAndExpectNothingLeft();
  // The log outlives the run, for the user to hand to the author.
  EXPECT_NE(ReadText(log).find("Deprecated"), std::string::npos);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace sitebox::test
