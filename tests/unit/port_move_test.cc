// The site shown at its home port while served on another: which addresses
// the window's requests are moved from, and the Host the scripts are told.
#include "port_move.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "server_config.h"
#include "site_access.h"

namespace sitebox {
namespace {

const PortMove kMove{8765, 8766, {"127.0.0.1", "localhost", "[::1]", "desk.example.org"}};

TEST(MovedUri, OnlyTheProductsOwnNamesAtTheHomePortMove) {
  const struct {
    const char* uri;
    const char* moved;  // null: left as it is
  } cases[] = {
      {"http://127.0.0.1:8765/", "http://127.0.0.1:8766/"},
      {"http://127.0.0.1:8765", "http://127.0.0.1:8766"},
      {"http://localhost:8765/shop/style.css?v=2#top",
       "http://localhost:8766/shop/style.css?v=2#top"},
      {"http://LocalHost:8765/a", "http://LocalHost:8766/a"},
      {"HTTP://127.0.0.1:8765/a", "HTTP://127.0.0.1:8766/a"},
      {"http://[::1]:8765/x", "http://[::1]:8766/x"},
      {"http://desk.example.org:8765/?q=1", "http://desk.example.org:8766/?q=1"},
      {"http://127.0.0.1:8765?q", "http://127.0.0.1:8766?q"},
      // Another port: the one served, another program's, the scheme's own.
      {"http://127.0.0.1:8766/", nullptr},
      {"http://127.0.0.1:87650/", nullptr},
      {"http://127.0.0.1:876/", nullptr},
      {"http://127.0.0.1/", nullptr},
      {"http://127.0.0.1:08765/", nullptr},
      {"http://127.0.0.1:/", nullptr},
      // Other hosts, however close to the own ones.
      {"http://example.com:8765/", nullptr},
      {"http://127.0.0.2:8765/", nullptr},
      {"http://localhost.:8765/", nullptr},
      {"http://localhost.evil.com:8765/", nullptr},
      {"http://evil.com:8765/http://127.0.0.1:8765/", nullptr},
      {"http://[::2]:8765/", nullptr},
      {"http://[::1]x:8765/", nullptr},
      {"http://[::1/", nullptr},
      // User information hides the real host, or puts the own name where a
      // parser may take it for one.
      {"http://127.0.0.1:8765@evil.com/", nullptr},
      {"http://evil.com@127.0.0.1:8765/", nullptr},
      {"http://user:pw@127.0.0.1:8765/", nullptr},
      {"http://127.0.0.1:8765\\@evil.com/", nullptr},
      // Other schemes: the product's server speaks plain http only.
      {"https://127.0.0.1:8765/", nullptr},
      {"ws://127.0.0.1:8765/", nullptr},
      {"ftp://127.0.0.1:8765/", nullptr},
      {"data:text/html,http://127.0.0.1:8765/", nullptr},
      {"about:blank", nullptr},
      {"", nullptr},
      {"http://", nullptr},
      {"http://:8765/", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> moved = MovedUri(c.uri, kMove);
    if (c.moved == nullptr) {
      EXPECT_FALSE(moved.has_value()) << c.uri << " became " << moved.value_or("");
    } else {
      EXPECT_EQ(moved.value_or("(unchanged)"), c.moved) << c.uri;
    }
  }
}

TEST(MovedUri, NothingMovesUnlessTheSiteIsAwayFromItsHomePort) {
  const std::string uri = "http://127.0.0.1:8765/";
  PortMove same = kMove;
  same.served = same.home;
  EXPECT_FALSE(MovedUri(uri, same).has_value());
  EXPECT_FALSE(MovedUri(uri, PortMove{}).has_value());
  PortMove noHosts = kMove;
  noHosts.hosts.clear();
  EXPECT_FALSE(MovedUri(uri, noHosts).has_value());
  // The machine's names are the product's own only when they are listed,
  // which they are when it serves every address.
  EXPECT_FALSE(MovedUri("http://desk.example.org:8765/", {8765, 8766, OwnHostNames(false, {})}));
  SiteGuard guard;
  guard.machineNames = {"Desk.Example.ORG"};
  EXPECT_TRUE(MovedUri("http://desk.example.org:8765/", {8765, 8766, OwnHostNames(true, guard)}));
}

TEST(MovedUri, PortEightyIsTheOneABrowserLeavesOut) {
  EXPECT_EQ(MovedUri("http://127.0.0.1/a", {80, 1024, {"127.0.0.1"}}).value_or(""),
            "http://127.0.0.1:1024/a");
  EXPECT_EQ(MovedUri("http://[::1]/", {80, 1024, {"[::1]"}}).value_or(""), "http://[::1]:1024/");
  EXPECT_FALSE(MovedUri("http://127.0.0.1/a", {8765, 8766, {"127.0.0.1"}}).has_value());
}

// What the web server does with a request's Host, done here by the same
// regular expression and replacement the RequestHeader line gives it.
std::string EditedHost(const std::vector<std::string>& lines, const std::string& host) {
  const std::string& edit = lines.at(0);
  const std::regex form("^RequestHeader edit Host \"(.*)\" \"(.*)\"$");
  std::smatch m;
  if (!std::regex_match(edit, m, form)) return "(not an edit line: " + edit + ")";
  return std::regex_replace(host, std::regex(m[1].str()), m[2].str());
}

TEST(HomeHostLines, TheScriptsSeeTheHomePortInTheHostTheyGot) {
  EXPECT_TRUE(HomeHostLines(8765, 8765).empty());
  EXPECT_TRUE(HomeHostLines(8765, 0).empty());
  const struct {
    int served, home;
    const char* host;
    const char* seen;
  } cases[] = {
      {8766, 8765, "127.0.0.1:8766", "127.0.0.1:8765"},
      {8766, 8765, "localhost:8766", "localhost:8765"},
      {8766, 8765, "[::1]:8766", "[::1]:8765"},
      {8766, 8765, "desk.example.org:8766", "desk.example.org:8765"},
      // Only the port the server listens on is the one a browser was sent to.
      {8766, 8765, "127.0.0.1", "127.0.0.1"},
      {8766, 8765, "127.0.0.1:18766", "127.0.0.1:18766"},
      {8766, 8765, "127.0.0.1:87660", "127.0.0.1:87660"},
      // Port 80 is named by no port at all, on either side.
      {1024, 80, "127.0.0.1:1024", "127.0.0.1"},
      {80, 8765, "127.0.0.1", "127.0.0.1:8765"},
      {80, 8765, "[::1]:80", "[::1]:8765"},
  };
  for (const auto& c : cases) {
    const auto lines = HomeHostLines(c.served, c.home);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(EditedHost(lines, c.host), c.seen) << c.host << " on " << c.served;
  }
}

TEST(HomeHostLines, TheEditComesAfterTheHostCheckAndOnlyAwayFromHome) {
  const ServerPaths paths{"/tmp/abc", "/opt/App/", "/opt/App/bin"};
  const auto lines = [&](int home) {
    std::vector<std::string> out;
    std::string text = HttpdConfText(paths, true, false, 8766, {}, home);
    for (std::size_t at = 0, next; at < text.size(); at = next + 1) {
      next = text.find('\n', at);
      out.push_back(text.substr(at, next - at));
    }
    return out;
  };
  for (int home : {0, 8766}) {
    const auto at = lines(home);
    EXPECT_EQ(std::count_if(at.begin(), at.end(),
                            [](const std::string& l) { return l.find("RequestHeader") != l.npos; }),
              0)
        << home;
  }
  const auto away = lines(8765);
  const auto check = std::find(away.begin(), away.end(), "RewriteRule ^ - [R=421,L]");
  const auto edit = std::find_if(away.begin(), away.end(), [](const std::string& l) {
    return l.rfind("RequestHeader edit Host", 0) == 0;
  });
  ASSERT_NE(check, away.end());
  ASSERT_NE(edit, away.end());
  EXPECT_LT(check, edit);
  // The host check itself still names the port served, not the home one.
  EXPECT_TRUE(std::any_of(away.begin(), check, [](const std::string& l) {
    return l.find("'127.0.0.1:8766'") != l.npos && l.find("'127.0.0.1:8765'") == l.npos;
  }));
}

}  // namespace
}  // namespace sitebox
