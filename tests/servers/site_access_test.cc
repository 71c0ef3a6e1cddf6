// Who gets into a running product: only requests that name the product's own
// host, only the product's window (its key) while it serves this machine
// alone, only this user's processes into the database, and no other site's
// forms. Each attack is tried against the real servers.
#include "ini.h"
#include "servers_test_support.h"

namespace sitebox::test {
namespace {

// A command's exit status and what it printed on both outputs.
struct Ran {
  int status = -1;
  std::string output;
};
Ran RunCommand(const std::string& command) {
  Ran r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The second ordinary user of this machine, as which the tests try to get
// in, made for them when missing; why not, when it cannot be used.
constexpr const char* kOtherUser = "sbxuser";
std::string WhyNoOtherUser() {
  if (geteuid() != 0) return "these cases switch to another user, which needs root";
  std::string why;
  if (EnsureTestUser(kOtherUser, why) < 0) return why;
  return {};
}
std::string AsOtherUser(const std::string& command) {
  return std::string("cd / && runuser -u ") + kOtherUser + " -- " + command;
}

std::string HostHeader(const std::string& host) {
  return "Host: " + host + "\r\n";
}

class SiteAccessTest : public ServersTest {
 protected:
  // The product with phpMyAdmin, started and serving.
  void StartWithPhpMyAdmin(const std::string& config) {
    std::error_code ec;
    fs::remove_all(prog_, ec);
    ASSERT_EQ(Sh("cp -a '" + std::string(SITEBOX_PMA_PRODUCT_TEMPLATE) + "' '" + prog_ + "'"), 0);
    SetConfig(config);
    StartLauncher();
    ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  }
  int DatabasePort() { return std::atoi(Key("my.ini", "mysqld", "port").c_str()); }
  std::string Socket() { return Key("my.ini", "mysqld", "socket"); }
};

TEST_F(SiteAccessTest, OnlyTheProductsOwnNamesAndItsWindowGetTheSite) {
  StartWithPhpMyAdmin(ConfigIni(std::to_string(webPort_)));
  const int port = ListenPort();
  const std::string p = std::to_string(port);
  const std::string key = SiteKeyHeader(port);
  ASSERT_FALSE(key.empty()) << ReadText(Work("httpd.conf"));
  struct Case {
    std::string host;
    std::string path;
    bool withKey;
    int status;
  };
  const Case cases[] = {
      // DNS rebinding: another site's name pointed at the loopback address.
      {"attacker.example:" + p, "/", true, 421},
      {"attacker.example:" + p, "/guestbook.php", true, 421},
      {"attacker.example:" + p, "/phpmyadmin/index.php", true, 421},
      {"attacker.example:" + p, "/phpmyadmin/favicon.ico", true, 421},
      {"attacker.example:" + p, "/help/", true, 421},
      {"attacker.example", "/", true, 421},
      {"127.0.0.1.attacker.example:" + p, "/", true, 421},
      {"localhost.attacker.example:" + p, "/", true, 421},
      {"127.0.0.1:" + std::to_string(port + 1), "/", true, 421},
      // The product's own names.
      {"127.0.0.1:" + p, "/", true, 200},
      {"localhost:" + p, "/guestbook.php", true, 200},
      {"LocalHost:" + p, "/", true, 200},
      {"[::1]:" + p, "/", true, 200},
      {"127.0.0.1:" + p, "/phpmyadmin/index.php", true, 200},
      {"localhost:" + p, "/phpmyadmin/favicon.ico", true, 200},
      // Without the window's key: another browser of the user, another
      // user's process.
      {"127.0.0.1:" + p, "/", false, 403},
      {"127.0.0.1:" + p, "/help/", false, 403},
      {"localhost:" + p, "/phpmyadmin/index.php", false, 403},
  };
  for (const Case& c : cases) {
    const HttpReply r = Http(port, "GET", c.path, "",
                             HostHeader(c.host) + (c.withKey ? key : "Cookie: other=1\r\n"));
    EXPECT_EQ(r.status, c.status) << c.host << c.path;
    if (c.status != 200) {
      // No content of the site, and phpMyAdmin did not log anyone in.
      EXPECT_EQ(r.body.find("Sitebox"), std::string::npos) << c.host << c.path << r.body;
      EXPECT_EQ(r.body.find("phpMyAdmin"), std::string::npos) << c.host << c.path;
    }
  }
  // phpMyAdmin's logged-in page under the product's own name, for contrast:
  // the refusals above are the rule's, not a phpMyAdmin that failed.
  EXPECT_NE(Http(port, "GET", "/phpmyadmin/index.php", "", HostHeader("127.0.0.1:" + p))
                .body.find("phpMyAdmin"),
            std::string::npos);
  // A wrong key is no key.
  EXPECT_EQ(Http(port, "GET", "/", "", "Cookie: sitebox" + p + "=00112233\r\n").status, 403);

  // The external browser gets the key in its first address, keeps it as a
  // cookie and is sent on to the page the address named.
  const std::string secret = key.substr(key.find('=') + 1, key.size() - key.find('=') - 3);
  const std::string jar = dir_ + "/jar";
  const Ran browser =
      RunCommand("curl -sS -L -c '" + jar + "' -b '" + jar + "' 'http://127.0.0.1:" + p +
                 SiteKeyPath(secret) + "/guestbook.php?x=1'");
  EXPECT_EQ(browser.status, 0) << browser.output;
  EXPECT_NE(browser.output.find("Guest book"), std::string::npos) << browser.output;
  const Ran again =
      RunCommand("curl -sS -b '" + jar + "' 'http://127.0.0.1:" + p + "/guestbook.php'");
  EXPECT_NE(again.output.find("Guest book"), std::string::npos) << again.output;
  StopAndExpectNothingLeft();
}

// The product's rules are the product's: a site's .htaccess files, written
// to get around them, do not. The site's top folder turns its own rewriting
// off, grants everyone everything in every way a folder can and points the
// refusals at its own page; a folder below rewrites every request to a
// script; phpMyAdmin's folder grants everyone too.
TEST_F(SiteAccessTest, ASitesHtaccessCannotReachAroundTheProductsRules) {
  std::error_code ec;
  fs::remove_all(prog_, ec);
  ASSERT_EQ(Sh("cp -a '" + std::string(SITEBOX_PMA_PRODUCT_TEMPLATE) + "' '" + prog_ + "'"), 0);
  const std::string www = prog_ + "/www";
  const std::string grant =
      "Require all granted\nSatisfy any\nOrder allow,deny\nAllow from all\n"
      "<If \"true\">\nRequire all granted\n</If>\n<Files \"*\">\nRequire all granted\n</Files>\n"
      "ErrorDocument 403 /index.php\nErrorDocument 421 /index.php\n"
      "RequestHeader set Host 127.0.0.1\nRequestHeader unset Origin\n";
  WriteText(www + "/.htaccess", "RewriteEngine Off\n" + grant);
  fs::create_directories(www + "/open");
  WriteText(
      www + "/open/.htaccess",
      "RewriteEngine On\nRewriteOptions IgnoreInherit\nRewriteRule ^ /guestbook.php [L]\n" + grant);
  WriteText(www + "/phpmyadmin/.htaccess", grant);
  SetConfig(ConfigIni(std::to_string(webPort_)));
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  const int port = ListenPort();
  const std::string p = std::to_string(port);
  const std::string key = SiteKeyHeader(port);
  ASSERT_FALSE(key.empty());
  const std::string other = "Cookie: other=1\r\n";
  struct Case {
    const char* method;
    std::string path;
    std::string headers;
    int status;
  };
  const Case cases[] = {
      // Without the window's key.
      {"GET", "/", other, 403},
      {"GET", "/open/anything", other, 403},
      {"GET", "/guestbook.php", other, 403},
      {"GET", "/phpmyadmin/index.php", other, 403},
      // Under another site's name.
      {"GET", "/", key + HostHeader("attacker.example:" + p), 421},
      {"GET", "/open/anything", key + HostHeader("attacker.example:" + p), 421},
      {"GET", "/phpmyadmin/index.php", key + HostHeader("attacker.example:" + p), 421},
      // Another site's form.
      {"POST", "/guestbook.php", key + "Origin: http://attacker.example\r\n", 403},
      {"POST", "/open/anything", key + "Origin: http://attacker.example\r\n", 403},
      // The window itself is served as ever, through the site's rules too.
      {"GET", "/", key, 200},
      {"GET", "/open/anything", key, 200},
  };
  for (const Case& c : cases) {
    const HttpReply r = Http(port, c.method, c.path,
                             c.method == std::string("POST") ? "message=foreign" : "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << "\n" << c.headers << r.body;
    if (c.status != 200) {
      EXPECT_EQ(r.body.find("Sitebox"), std::string::npos) << c.path << r.body;
      EXPECT_EQ(r.body.find("phpMyAdmin"), std::string::npos) << c.path;
      EXPECT_EQ(r.body.find("Guest book"), std::string::npos) << c.path;
    }
  }
  EXPECT_EQ(Http(port, "GET", "/guestbook.php").body.find("foreign"), std::string::npos);
  StopAndExpectNothingLeft();
}

// A script of the site that requests the site's home page over HTTP without
// any cookie, as a scheduler or a self-test does: through PHP's own streams
// and through curl (an extension, loaded apart from PHP). It prints both
// statuses.
constexpr const char* kLoopbackPage = R"php(<?php
$port = (int) $_GET['port'];
$s = @fsockopen('127.0.0.1', $port, $errno, $error, 5);
$line = $s && fwrite($s, "GET /index.php HTTP/1.0\r\nHost: 127.0.0.1:$port\r\n\r\n") ? fgets($s) : false;
echo 'streams=', $line === false ? 'none' : explode(' ', $line)[1], ';';
$c = curl_init("http://localhost:$port/index.php");
curl_setopt($c, CURLOPT_RETURNTRANSFER, true);
curl_exec($c);
echo 'curl=', curl_getinfo($c, CURLINFO_HTTP_CODE), ';';
)php";

TEST_F(SiteAccessTest, TheSitesOwnScriptsReachItWithoutTheKey) {
  WriteText(prog_ + "/www/loopback.php", kLoopbackPage);
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  // The page is told the port: the one it was asked on may be left out of
  // the request's host.
  const std::string p = std::to_string(ListenPort());
  const HttpReply r = Http(ListenPort(), "GET", "/loopback.php?port=" + p);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("streams=200;curl=200;"), std::string::npos) << r.body;

  // They are told apart by the address their requests leave from. From it,
  // this user's processes get in without the key; another user's are cut
  // off before a byte is read, so binding that address gives them nothing.
  const std::string conf = ReadText(Work("httpd.conf"));
  const std::string marker = "RewriteCond %{REMOTE_ADDR} !=";
  const auto at = conf.find(marker);
  ASSERT_NE(at, std::string::npos) << conf;
  const std::string own = conf.substr(at + marker.size(), conf.find('\n', at) - at - marker.size());
  const std::string fetch =
      "curl -s -o /dev/null -w '%{http_code}' --interface " + own + " http://127.0.0.1:" + p + "/";
  EXPECT_EQ(RunCommand(fetch).output, "200");
  const std::string why = WhyNoOtherUser();
  if (why.empty()) {
    EXPECT_EQ(RunCommand(AsOtherUser(fetch)).output, "000");
  }
  StopAndExpectNothingLeft();
}

TEST_F(SiteAccessTest, AnotherUserGetsNeitherTheDatabaseNorTheSite) {
  const std::string why = WhyNoOtherUser();
  if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  const std::string db = std::to_string(DatabasePort());
  const std::string sql = " -u root -e 'SELECT 42 AS answer' 2>&1";

  // The other user, at the database's port and at its socket.
  const Ran theirs = RunCommand(AsOtherUser("mariadb --no-defaults -h 127.0.0.1 -P " + db + sql));
  EXPECT_NE(theirs.status, 0) << theirs.output;
  EXPECT_NE(theirs.output.find("only from the user who started"), std::string::npos)
      << theirs.output;
  EXPECT_EQ(theirs.output.find("42"), std::string::npos) << theirs.output;
  const Ran theirSocket =
      RunCommand(AsOtherUser("mariadb --no-defaults -S '" + Socket() + "'" + sql));
  EXPECT_NE(theirSocket.status, 0) << theirSocket.output;
  // And at the web server, which they can neither use without the key nor
  // read the key from the work folder.
  const std::string site = "'http://127.0.0.1:" + std::to_string(ListenPort()) + "/'";
  const Ran page = RunCommand(AsOtherUser("curl -s -o /dev/null -w '%{http_code}' " + site));
  EXPECT_EQ(page.output, "403");
  EXPECT_NE(RunCommand(AsOtherUser("cat '" + Work("httpd.conf") + "'")).status, 0);

  // This user's own tools keep both ways in, and the product's PHP its
  // connection over 127.0.0.1 (the demo's pages use it).
  const Ran mine = RunCommand("mariadb --no-defaults -h 127.0.0.1 -P " + db + sql);
  EXPECT_EQ(mine.status, 0) << mine.output;
  EXPECT_NE(mine.output.find("42"), std::string::npos) << mine.output;
  const Ran mySocket = RunCommand("mariadb --no-defaults -S '" + Socket() + "'" + sql);
  EXPECT_EQ(mySocket.status, 0) << mySocket.output;
  EXPECT_NE(Sign("still-mine").body.find("Saved as entry"), std::string::npos);
  EXPECT_NE(Http(ListenPort(), "GET", "/").body.find("connected to MariaDB"), std::string::npos);
  StopAndExpectNothingLeft();
}

TEST_F(SiteAccessTest, WhereTheGuardCannotRunTheDatabaseTakesNoTcpAndSaysSo) {
  if (geteuid() != 0)
    GTEST_SKIP() << "skipped: mounting a file system that runs nothing needs root";
  // A temporary folder on a file system mounted noexec, as some hardened
  // systems have it: the guard could not be loaded from the work folder.
  const std::string temp = dir_ + "/noexec";
  fs::create_directories(temp);
  ASSERT_EQ(Sh("mount -t tmpfs -o noexec,mode=0700 tmpfs '" + temp + "'"), 0);
  const std::string work = temp + "/" + TKel::Md5Hex(fs::canonical(Exe()).string());
  StartLauncher([&] { setenv("TMPDIR", temp.c_str(), 1); });
  EXPECT_TRUE(WaitFor(
      [&] {
        return ReadText(dir_ + "/launcher.log").find("could not be kept out of the database") !=
               std::string::npos;
      },
      60s))
      << ReadText(dir_ + "/launcher.log");
  EXPECT_NE(ReadText(dir_ + "/launcher.log").find("runs no programs"), std::string::npos);
  // Its socket, in the user's private folder, still takes the site's
  // scripts; its port takes no one.
  EXPECT_NE(ReadText(work + "/my.ini").find("skip-networking=1"), std::string::npos);
  const std::string sql = " -u root -e 'SELECT 42 AS answer' 2>&1";
  const Ran socket = RunCommand("mariadb --no-defaults -S '" + work + "/mysql.sock'" + sql);
  EXPECT_NE(socket.output.find("42"), std::string::npos) << socket.output;
  const std::string port = std::to_string(
      std::atoi(ini::Read(ReadText(work + "/my.ini"), "mysqld", "port").value_or("0").c_str()));
  const Ran tcp = RunCommand("mariadb --no-defaults -h 127.0.0.1 -P " + port + sql);
  EXPECT_NE(tcp.status, 0) << tcp.output;
  // The site is served to the window as ever; a script that asks for the
  // database at 127.0.0.1 finds none.
  const int web = ListenPortIn(work);
  const std::string key = SiteKeyHeaderIn(ReadText(work + "/httpd.conf"), web);
  ASSERT_FALSE(key.empty()) << ReadText(work + "/httpd.conf");
  EXPECT_EQ(Http(web, "GET", "/help/", "", key).status, 200);
  EXPECT_EQ(Http(web, "GET", "/guestbook.php", "", key).status, 503);
  kill(launcher_, SIGTERM);
  EXPECT_EQ(WaitLauncherEnd(60s), 0) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(ServerProcesses(), 0u);
  EXPECT_FALSE(fs::exists(work)) << Listing(work);
  EXPECT_EQ(Sh("umount '" + temp + "'"), 0);
}

TEST_F(SiteAccessTest, OtherSitesFormsAreRefusedUnlessTheAuthorAllowsThem) {
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  const std::string p = std::to_string(ListenPort());
  struct Case {
    std::string origin;  // empty: no Origin header
    bool saved;
  };
  const Case cases[] = {
      {"http://attacker.example", false}, {"null", false},
      {"http://127.0.0.1:1", false},      {"https://127.0.0.1:" + p, false},
      {"http://127.0.0.1:" + p, true},    {"http://localhost:" + p, true},
      {"HTTP://LOCALHOST:" + p, true},    {"", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string message = "post-" + std::to_string(++n);
    const HttpReply r = Http(ListenPort(), "POST", "/guestbook.php", "message=" + message,
                             c.origin.empty() ? std::string() : "Origin: " + c.origin + "\r\n");
    EXPECT_EQ(r.status, c.saved ? 200 : 403) << c.origin;
    const std::string book = Http(ListenPort(), "GET", "/guestbook.php").body;
    EXPECT_EQ(book.find(message) != std::string::npos, c.saved) << c.origin;
  }
  // Reading is no change: a foreign Origin on a GET gets the page.
  EXPECT_EQ(
      Http(ListenPort(), "GET", "/guestbook.php", "", "Origin: http://attacker.example\r\n").status,
      200);
  StopAndExpectNothingLeft();

  // The author turned it off for a site that takes other sites' posts.
  SetConfig(ConfigIni(std::to_string(webPort_)) + "\ncheckorigin=0");
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  EXPECT_NE(Http(ListenPort(), "POST", "/guestbook.php", "message=from-elsewhere",
                 "Origin: http://attacker.example\r\n")
                .body.find("Saved as entry"),
            std::string::npos);
  // The host check stays.
  EXPECT_EQ(Http(ListenPort(), "GET", "/", "", HostHeader("attacker.example")).status, 421);
  StopAndExpectNothingLeft();
}

// Serving every address makes the product the office's server
// (core/office_rules.h): the window keeps the rules of a product serving this
// machine alone, and the network gets HTTPS for paired devices only
// (tests/office/serving_test.sh tries that from other hosts).
TEST_F(SiteAccessTest, EveryAddressKeepsTheWindowsRulesAndServesTheOfficeOverHttps) {
  std::string config = ConfigIni(std::to_string(webPort_));
  // The author fixed the PC's part: serving every address without it, the
  // first start would ask whether this PC serves.
  config.replace(config.find("ip=127.0.0.1"), 12, "ip=0.0.0.0\nofficerole=server");
  SetConfig(config);
  // The certificate goes to the user's data: the sandbox's, not the
  // machine's user's.
  const std::string share = dir_ + "/share";
  std::filesystem::create_directories(share);
  setenv("XDG_DATA_HOME", share.c_str(), 1);
  StartLauncher();
  unsetenv("XDG_DATA_HOME");
  int port = 0, office = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string conf = ReadText(Work("httpd.conf"));
        const auto at = conf.find("Listen 0.0.0.0:");
        port = at == std::string::npos ? 0 : std::atoi(conf.c_str() + at + 15);
        const auto https = conf.find(" https\n");
        const auto line = https == std::string::npos ? std::string::npos : conf.rfind(':', https);
        office = line == std::string::npos ? 0 : std::atoi(conf.c_str() + line + 1);
        return port != 0 && office != 0 &&
               Http(port, "GET", "/", "", SiteKeyHeaderIn(conf, port))
                       .body.find("connected to MariaDB") != std::string::npos;
      },
      30s))
      << ReadText(dir_ + "/launcher.log") << ReadText(Work("error.log")) << " ports " << port << " "
      << office;
  const std::string p = std::to_string(port);
  const std::string key = SiteKeyHeaderIn(ReadText(Work("httpd.conf")), port);
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(Http(port, "GET", "/", "", HostHeader("127.0.0.1:" + p) + key).status, 200);
  EXPECT_EQ(Http(port, "GET", "/", "", "Cookie: other=1\r\n").status, 403);
  EXPECT_EQ(Http(port, "GET", "/", "", HostHeader("attacker.example:" + p) + key).status, 421);
  // Another user of the machine gets nothing without the window's key.
  const std::string why = WhyNoOtherUser();
  if (why.empty()) {
    const Ran page = RunCommand(
        AsOtherUser("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + p + "/"));
    EXPECT_EQ(page.output, "403");
  }
  // The office's port answers over TLS alone, and without a device key with
  // the pairing page.
  const std::string o = std::to_string(office);
  const Ran plain =
      RunCommand("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" + o + "/ 2>/dev/null");
  EXPECT_EQ(plain.output, "400");
  const Ran unpaired = RunCommand("curl -sk -D - -o /dev/null https://127.0.0.1:" + o + "/");
  EXPECT_NE(unpaired.output.find(" 403"), std::string::npos) << unpaired.output;
  EXPECT_NE(unpaired.output.find("X-Sitebox-Pair: required"), std::string::npos);
  // The certificate and its key stay in the user's data, the key the user's
  // alone.
  const Ran mode = RunCommand("find '" + share + "' -name server.key -perm 600");
  EXPECT_NE(mode.output.find("office/server.key"), std::string::npos) << mode.output;
  StopAndExpectNothingLeft();
}

}  // namespace
}  // namespace sitebox::test
