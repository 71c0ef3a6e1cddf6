// Who gets into a running product's web server: only requests that name the
// product's own host, and no other site's forms. Each attack is tried
// against the real servers.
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
};

TEST_F(SiteAccessTest, OnlyTheProductsOwnNamesGetTheSite) {
  StartWithPhpMyAdmin(ConfigIni(std::to_string(webPort_)));
  const int port = ListenPort();
  const std::string p = std::to_string(port);
  struct Case {
    std::string host;
    std::string path;
    int status;
  };
  const Case cases[] = {
      // DNS rebinding: another site's name pointed at the loopback address.
      {"attacker.example:" + p, "/", 421},
      {"attacker.example:" + p, "/guestbook.php", 421},
      {"attacker.example:" + p, "/phpmyadmin/index.php", 421},
      {"attacker.example:" + p, "/phpmyadmin/favicon.ico", 421},
      {"attacker.example:" + p, "/help/", 421},
      {"attacker.example", "/", 421},
      {"127.0.0.1.attacker.example:" + p, "/", 421},
      {"localhost.attacker.example:" + p, "/", 421},
      {"127.0.0.1:" + std::to_string(port + 1), "/", 421},
      // The product's own names.
      {"127.0.0.1:" + p, "/", 200},
      {"localhost:" + p, "/guestbook.php", 200},
      {"LocalHost:" + p, "/", 200},
      {"[::1]:" + p, "/", 200},
      {"127.0.0.1:" + p, "/phpmyadmin/index.php", 200},
      {"localhost:" + p, "/phpmyadmin/favicon.ico", 200},
  };
  for (const Case& c : cases) {
    const HttpReply r = Http(port, "GET", c.path, "", HostHeader(c.host));
    EXPECT_EQ(r.status, c.status) << "'" << c.host << "'" << c.path;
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
  StopAndExpectNothingLeft();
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

TEST_F(SiteAccessTest, EveryAddressServesOthersUnderTheMachinesNamesOnly) {
  std::string config = ConfigIni(std::to_string(webPort_));
  config.replace(config.find("ip=127.0.0.1"), 12, "ip=0.0.0.0");
  SetConfig(config);
  StartLauncher();
  int port = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string conf = ReadText(Work("httpd.conf"));
        const auto at = conf.find("Listen 0.0.0.0:");
        port = at == std::string::npos ? 0 : std::atoi(conf.c_str() + at + 15);
        // The page reports the database connected, so that the form below
        // finds it ready.
        return port != 0 &&
               Http(port, "GET", "/").body.find("connected to MariaDB") != std::string::npos;
      },
      30s))
      << ReadText(dir_ + "/launcher.log");
  const std::string p = std::to_string(port);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(Http(port, "GET", "/", "", HostHeader(std::string(host) + ":" + p)).status, 200);
  EXPECT_EQ(Http(port, "GET", "/", "", HostHeader("127.0.0.1:" + p)).status, 200);
  EXPECT_EQ(Http(port, "GET", "/", "", HostHeader("attacker.example:" + p)).status, 421);
  // A form of a page served under the machine's name is the site's own.
  const HttpReply lan =
      Http(port, "POST", "/guestbook.php", "message=from-the-lan",
           HostHeader(std::string(host) + ":" + p) + "Origin: http://" + host + ":" + p + "\r\n");
  EXPECT_NE(lan.body.find("Saved as entry"), std::string::npos) << lan.status << " " << lan.body;
  // The machine's own address, named as the address the request came in on;
  // another name over the same address is a rebound one.
  const Ran addr = RunCommand("hostname -I");
  std::istringstream addrs(addr.output);
  std::string ip;
  int tried = 0;
  while (addrs >> ip) {
    if (ip.find(':') != std::string::npos) continue;
    ++tried;
    const Ran page =
        RunCommand("curl -s -o /dev/null -w '%{http_code}' http://" + ip + ":" + p + "/");
    EXPECT_EQ(page.output, "200") << ip;
    const Ran rebound =
        RunCommand("curl -s -o /dev/null -w '%{http_code}' -H 'Host: attacker.example' http://" +
                   ip + ":" + p + "/");
    EXPECT_EQ(rebound.output, "421") << ip;
  }
  if (tried == 0) std::cout << "note: the machine has no IPv4 address besides loopback\n";
  StopAndExpectNothingLeft();
}

}  // namespace
}  // namespace sitebox::test
