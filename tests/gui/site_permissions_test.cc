// The pages' permission requests: the product's own site gets notifications
// and is asked once per run, in the product's dialog, for its other powers;
// other sites are refused without a question.
#include "features/site_permissions.h"

#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

// Asks for notifications, then twice for the location, and shows the
// answers in its title: "asked-<notifications>-<first>-<second>", where a
// location answer is "ok" or the error's code (1: refused).
constexpr const char* kAsker = R"(<title>waiting</title><script>
const locate = () => new Promise(done => navigator.geolocation.getCurrentPosition(
    () => done('ok'), e => done(String(e.code)), {timeout: 2000}));
(async () => {
  const notifications = await Notification.requestPermission();
  const first = await locate();
  const second = await locate();
  document.title = 'asked-' + notifications + '-' + first + '-' + second;
})();
</script>)";

class SitePermissionsTest : public ShellTest {
 protected:
  // The web server's address is known before the window is made, as the
  // launcher's stack has started its servers by then.
  void SetUp() override {
    ShellTest::SetUp();
    stack_.SetWebPortForTesting(server_.Port());
  }
  // Goes to the asking page at `url` and returns its answers: the page's
  // own title, since the window keeps the last page's until a new one comes.
  std::string Ask(const std::string& url) {
    Go(url);
    std::string title;
    PumpUntil(
        [&] {
          const char* uri = webkit_web_view_get_uri(main_->Browser());
          const char* t = webkit_web_view_get_title(main_->Browser());
          title = t != nullptr ? t : "";
          // The address changes as the load starts, the title only once the
          // new page is in.
          return uri != nullptr && url == uri && !webkit_web_view_is_loading(main_->Browser()) &&
                 title.rfind("asked-", 0) == 0;
        },
        30);
    return title;
  }
};

TEST_F(SitePermissionsTest, OwnSiteIsAskedOnceInTheDialogAndOtherSitesNever) {
  server_.Set("/ask", kAsker);
  PageServer foreign;
  foreign.Set("/ask", kAsker);
  Start();
  const int before = PermissionQuestionsAsked();
  std::string question, allow, deny, caption;
  OnWindow(std::string(caption::kPermissionTitle), [&](GtkWidget* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    question = text != nullptr ? text : "";
    g_free(text);
    allow = gtk_button_get_label(GTK_BUTTON(Named(dialog, "btnAllow")));
    deny = gtk_button_get_label(GTK_BUTTON(Named(dialog, "btnDeny")));
    caption = gtk_window_get_title(GTK_WINDOW(dialog));
    gtk_button_clicked(GTK_BUTTON(Named(dialog, "btnAllow")));
  });
  const std::string own = Ask(server_.Url("/ask"));
  // Notifications need no question; the location one, for both requests.
  EXPECT_EQ(PermissionQuestionsAsked(), before + 1);
  EXPECT_EQ(own.rfind("asked-granted-", 0), 0u) << own;
  EXPECT_EQ(own.find("-1"), std::string::npos) << "an allowed request was refused: " << own;
  EXPECT_NE(question.find(server_.Url("")), std::string::npos) << question;
  EXPECT_NE(question.find("位置"), std::string::npos) << question;
  EXPECT_EQ(allow, caption::kPermissionAllow);
  EXPECT_EQ(deny, caption::kPermissionDeny);
  EXPECT_EQ(caption, caption::kPermissionTitle);

  // Another port is another site: everything refused, nothing asked.
  EXPECT_EQ(Ask(foreign.Url("/ask")), "asked-denied-1-1");
  EXPECT_EQ(PermissionQuestionsAsked(), before + 1);
}

TEST_F(SitePermissionsTest, ARefusalStandsForTheRunAndANewRunAsksAgain) {
  server_.Set("/ask", kAsker);
  Start();
  const int before = PermissionQuestionsAsked();
  SetNextPermissionAnswer(false);
  EXPECT_EQ(Ask(server_.Url("/ask")), "asked-granted-1-1");
  Go(server_.Url("/"));
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  EXPECT_EQ(Ask(server_.Url("/ask")), "asked-granted-1-1");
  EXPECT_EQ(PermissionQuestionsAsked(), before + 1);

  main_.reset();
  Start();
  SetNextPermissionAnswer(true);
  const std::string again = Ask(server_.Url("/ask"));
  EXPECT_EQ(PermissionQuestionsAsked(), before + 2);
  EXPECT_EQ(again.find("-1"), std::string::npos) << again;
}

}  // namespace
}  // namespace sitebox::forms::gui_test
