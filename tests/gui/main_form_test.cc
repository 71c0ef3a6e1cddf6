// The main window: its start-up, the caption that follows the page, the
// band's buttons and the tray items per mode, the bars and full screen.
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

TEST_F(ShellTest, StartUpShowsTheHomePageThenReadyAndTheCaptionFollowsTheTitle) {
  Start();
  EXPECT_TRUE(main_->Ready);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main_->Window())));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(main_->Window()));
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  EXPECT_EQ(main_->AddressText(), server_.Url("/"));
  EXPECT_EQ(AppTitle(), "Home page");
  EXPECT_FALSE(gtk_widget_get_visible(main_->Progress()));  // hidden at the end of the load
  EXPECT_EQ(
      main_->VisibleButtonCaptions(),
      (std::vector<std::string>{"后退", "前进", "刷新", "停止", "主页", "收藏夹", "Rebrand"}));
  EXPECT_EQ(main_->VisibleTrayItems().size(), 11u);
  // The engine's warm-up page before the first one is no page to go back to.
  EXPECT_FALSE(gtk_widget_get_sensitive(main_->BackButton()));
  main_->btnBackClick();
  PumpPending();
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  EXPECT_STREQ(webkit_web_view_get_uri(main_->Browser()), server_.Url("/").c_str());
}

TEST_F(ShellTest, BrandModeLeavesFiveButtonsAndThreeTrayItems) {
  Start("brand=1\n");
  EXPECT_EQ(main_->VisibleButtonCaptions(),
            (std::vector<std::string>{"后退", "前进", "刷新", "停止", "主页"}));
  EXPECT_EQ(main_->VisibleTrayItems(),
            (std::vector<std::string>{"显示/隐藏主窗口(_O)", "-", "_About..."}));
}

TEST_F(ShellTest, ToolbarAndStatusbarFlagsAndFullScreen) {
  Start("toolbar=0\nstatusbar=0\n");
  EXPECT_FALSE(gtk_widget_get_visible(main_->Band()));
  EXPECT_FALSE(gtk_widget_get_visible(main_->StatusBar()));
  main_.reset();

  ServerStack fresh;
  const std::string config = (dir_ / "Config.ini").string();
  std::ofstream(config) << "[INI]\nfullscreen=1\nbrand=0\n";
  const int port = server_.Port();
  main_ = std::make_unique<TfrmMain>(fresh, [config, port](ServerStack& s) {
    s.ConfigFile = config;
    s.ApachePort = port;
    return StartResult{};
  });
  ASSERT_TRUE(PumpUntil([&] {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(main_->Window()));
    return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN);
  }));
  PumpUntil([&] {
    const GdkRectangle f = Frame(main_->Window());
    return f.x == 0 && f.y == 0 && f.width == Screen().width && f.height == Screen().height;
  });
  const GdkRectangle frame = Frame(main_->Window());
  const GdkRectangle screen = Screen();
  EXPECT_EQ(frame.x, 0);
  EXPECT_EQ(frame.y, 0);
  EXPECT_EQ(frame.width, screen.width);
  EXPECT_EQ(frame.height, screen.height);
  EXPECT_FALSE(gtk_widget_get_visible(main_->Band()));
  EXPECT_FALSE(gtk_widget_get_visible(main_->StatusBar()));
  main_->EnterFullScreen();  // a second call changes nothing
  EXPECT_TRUE(main_->FullScreen());
}

}  // namespace
}  // namespace sitebox::forms::gui_test
