// The web server's access lines: the host check in both listening modes, the
// site key and the site's own requests, the origin check and what may stand
// in them as one of the machine's names.
#include "site_access.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sitebox {
namespace {

bool Has(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST(SiteAccessLines, EachModeAsksWhatItNeeds) {
  SiteGuard guard;
  guard.siteKey = "00ff";
  guard.ownRequests = "127.9.8.7";
  guard.machineNames = {"desk", "Desk.Example.ORG", "bad name", "x'y"};
  struct Case {
    const char* what;
    bool everyAddress;
    bool checkOrigin;
    bool asksKey, hostByAddress, machineNames, origin;
  } cases[] = {
      {"loopback only", false, true, true, false, false, true},
      {"loopback, origins not checked", false, false, true, false, false, false},
      {"every address", true, true, false, true, true, true},
      {"every address, origins not checked", true, false, false, true, true, false},
  };
  for (const Case& c : cases) {
    guard.refuseForeignOrigins = c.checkOrigin;
    const auto lines = SiteAccessLines(8080, c.everyAddress, guard);
    EXPECT_EQ(lines.front(), "RewriteEngine On") << c.what;
    // The host check always: the loopback names with and without the port.
    EXPECT_TRUE(Has(lines,
                    "'127.0.0.1', '127.0.0.1:8080', 'localhost', 'localhost:8080', "
                    "'[::1]', '[::1]:8080'"))
        << c.what;
    EXPECT_TRUE(Has(lines, "RewriteRule ^ - [R=421,L]")) << c.what;
    // Serving this machine alone, only the key's holders are served; the
    // key's path hands it to the external browser.
    EXPECT_EQ(Has(lines, "sitebox8080=00ff"), c.asksKey) << c.what;
    EXPECT_EQ(Has(lines, "/\\.sitebox-key/00ff"), c.asksKey) << c.what;
    // The site's own requests to itself need none.
    EXPECT_EQ(Has(lines, "RewriteCond %{REMOTE_ADDR} !=127.9.8.7"), c.asksKey) << c.what;
    EXPECT_EQ(Has(lines, "%{SERVER_ADDR}"), c.hostByAddress) << c.what;
    // The machine's names count only when it serves every address, in
    // lower case as the check compares them.
    EXPECT_EQ(Has(lines, "'desk:8080'"), c.machineNames) << c.what;
    EXPECT_EQ(Has(lines, "'desk.example.org:8080'"), c.machineNames) << c.what;
    EXPECT_EQ(Has(lines, "%{HTTP:Origin}"), c.origin) << c.what;
    // The origins are the same names as the hosts.
    EXPECT_EQ(Has(lines, "'http://desk.example.org:8080'"), c.machineNames && c.origin) << c.what;
    EXPECT_EQ(Has(lines, "'http://[::1]:8080'"), c.origin) << c.what;
    // A name that could break out of the expression never gets in.
    EXPECT_FALSE(Has(lines, "bad name")) << c.what;
    EXPECT_FALSE(Has(lines, "x'y")) << c.what;
  }
}

TEST(SiteAccessLines, TheOriginCheckSparesRequestsThatChangeNothing) {
  const auto lines = SiteAccessLines(81, false, {});
  // The host check ends its rule before the origin check: a refused host
  // gets 421 whatever its method.
  const auto hostRule = std::find(lines.begin(), lines.end(), "RewriteRule ^ - [R=421,L]");
  const auto method = std::find(lines.begin(), lines.end(),
                                "RewriteCond %{REQUEST_METHOD} !^(GET|HEAD|OPTIONS|TRACE)$");
  ASSERT_NE(hostRule, lines.end());
  ASSERT_NE(method, lines.end());
  EXPECT_LT(hostRule, method);
  // Only a request that names an origin is judged by it, and it may also be
  // the very host the request named (every address: the machine's address).
  EXPECT_TRUE(Has(lines, "RewriteCond %{HTTP:Origin} ."));
  EXPECT_TRUE(Has(lines, "tolower(%{HTTP:Origin}) == tolower('http://%{HTTP_HOST}')"));
  EXPECT_EQ(lines.back(), "RewriteRule ^ - [F]");
}

TEST(SiteAccess, PlainHostNames) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {{"desk", true},     {"my-pc.lan", true},  {"10.0.0.2", true},
               {"", false},        {"a b", false},       {"x'}) || true", false},
               {"host:80", false}, {"ä.example", false}, {std::string(254, 'a'), false}};
  for (const Case& c : cases) EXPECT_EQ(IsPlainHostName(c.name), c.plain) << c.name;
}

}  // namespace
}  // namespace sitebox
