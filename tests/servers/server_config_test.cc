// The servers' generated configuration as the servers read it: the database
// socket PHP's "localhost" reaches, folder names that look like syntax,
// and phpMyAdmin kept to loopback clients.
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
      // The same requests from loopback addresses pass the same route.
      {"/phpmyadmin/favicon.ico", "127.0.0.1", 200},
      {"/phpmyadmin/favicon.ico", "127.0.0.2", 200},
      {"/phpmyadmin/favicon.ico", "::1", 200},
      {"/phpmyadmin/index.php", "127.0.0.1", 200},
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
