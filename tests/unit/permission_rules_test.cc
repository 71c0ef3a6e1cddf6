#include "permission_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace sitebox {
namespace {

TEST(PermissionRulesTest, OwnSiteIsTheWebServersAddressUnderAnyLoopbackName) {
  const std::string own = "http://127.0.0.1:8080";
  const struct {
    const char* uri;
    bool own;
  } cases[] = {
      {"http://127.0.0.1:8080/", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/shop/cart.php?id=1#top", true},
      {"HTTP://LOCALHOST:8080/a", true},  // the same server under another loopback name
      {"http://[::1]:8080/a", true},
      {"http://user@127.0.0.1:8080/a", true},
      {"http://127.0.0.1:8081/", false},  // another port is another server
      {"http://127.0.0.1/", false},       // port 80
      {"https://127.0.0.1:8080/", false},
      {"http://example.com:8080/", false},
      {"http://127.0.0.1.example.com:8080/", false},
      {"http://127.0.0.1:8080@example.com/", false},  // the host is what follows the @
      {"http://example.com/?u=http://127.0.0.1:8080", false},
      {"file:///tmp/x.html", false},
      {"about:blank", false},
      {"", false},
      {"http://127.0.0.1:80x80/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsOwnSitePage(c.uri, own), c.own) << c.uri;
  // The default port counts as written: a server on port 80 owns the bare
  // address.
  EXPECT_TRUE(IsOwnSitePage("http://localhost/index.php", "http://127.0.0.1:80"));
  EXPECT_FALSE(IsOwnSitePage("http://localhost:8080/", "http://127.0.0.1:80"));
  // The server's address not being loopback (every interface): only its own
  // host counts, not the loopback names.
  EXPECT_TRUE(IsOwnSitePage("http://192.168.1.5:8080/", "http://192.168.1.5:8080"));
  EXPECT_FALSE(IsOwnSitePage("http://localhost:8080/", "http://192.168.1.5:8080"));
  // An office's client: the serving PC's HTTPS address alone.
  const char* served = "https://192.168.1.5:8766";
  EXPECT_TRUE(IsOwnSitePage("https://192.168.1.5:8766/till.php", served));
  EXPECT_FALSE(IsOwnSitePage("http://192.168.1.5:8766/", served));
  EXPECT_FALSE(IsOwnSitePage("https://192.168.1.6:8766/", served));
  EXPECT_FALSE(IsOwnSitePage("https://localhost:8766/", "https://127.0.0.1:8766"));
  EXPECT_FALSE(IsOwnSitePage("https://192.168.1.5:8766/", "http://192.168.1.5:8766"));
}

TEST(PermissionRulesTest, NotificationsForTheOwnSiteOtherPowersAskedOnceAndForeignSitesNever) {
  using P = SitePermission;
  using V = PermissionVerdict;
  const std::optional<bool> none, yes = true, no = false;
  const struct {
    P what;
    bool own;
    std::optional<bool> answered;
    V verdict;
  } cases[] = {
      {P::kNotifications, true, none, V::kAllow},
      {P::kNotifications, false, none, V::kDeny},
      {P::kNotifications, false, yes, V::kDeny},
      {P::kLocation, true, none, V::kAsk},
      {P::kLocation, true, yes, V::kAllow},
      {P::kLocation, true, no, V::kDeny},
      {P::kLocation, false, none, V::kDeny},
      {P::kLocation, false, yes, V::kDeny},  // an answer for the own site is not a foreign one's
      {P::kCameraAndMicrophone, true, none, V::kAsk},
      {P::kMicrophone, false, none, V::kDeny},
      {P::kClipboard, true, none, V::kAsk},
      {P::kOther, true, none, V::kDeny},  // nothing the user could be asked about
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecidePermission(c.what, c.own, c.answered), c.verdict)
        << static_cast<int>(c.what) << " own=" << c.own;
  }
}

TEST(PermissionRulesTest, AnswersStandPerKindUntilForgotten) {
  PermissionAnswers answers;
  EXPECT_FALSE(answers.Answer(SitePermission::kLocation));
  answers.Remember(SitePermission::kLocation, false);
  answers.Remember(SitePermission::kCamera, true);
  EXPECT_EQ(answers.Answer(SitePermission::kLocation), false);
  EXPECT_EQ(answers.Answer(SitePermission::kCamera), true);
  EXPECT_FALSE(answers.Answer(SitePermission::kMicrophone));
  answers.Forget();
  EXPECT_FALSE(answers.Answer(SitePermission::kCamera));
}

TEST(PermissionRulesTest, QuestionNamesTheSiteAndWhatItWants) {
  const std::string q = PermissionQuestion(SitePermission::kLocation, "http://127.0.0.1:8080");
  EXPECT_NE(q.find("http://127.0.0.1:8080"), std::string::npos);
  EXPECT_NE(q.find("位置"), std::string::npos);
  EXPECT_NE(PermissionQuestion(SitePermission::kCamera, "s"),
            PermissionQuestion(SitePermission::kMicrophone, "s"));
}

}  // namespace
}  // namespace sitebox
