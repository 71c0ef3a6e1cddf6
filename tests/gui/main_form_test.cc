// The main window: its start-up, the caption that follows the page, the
// band's buttons and the tray items per mode, the bars and full screen.
#include "gui_test_support.h"
#include "instance_request.h"
#include "site_access.h"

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

// The engine comes up from the window's first moment, while the servers
// start; the site hears nothing before the start-up says its web server
// answers, and the first request carries the run's key, so the first page
// is the site's and not the web server's refusal.
TEST_F(ShellTest, TheSiteIsAskedOnlyOnceItsServerAnswersAndWithTheKey) {
  const std::string config = (dir_ / "Config.ini").string();
  std::ofstream(config) << "[INI]\nbrand=0\n";
  const int port = server_.Port();
  const std::string key = "0123456789abcdef0123456789abcdef";
  std::size_t askedDuringStart = 0;
  main_ = std::make_unique<TfrmMain>(stack_, [&](ServerStack& s) {
    s.ConfigFile = config;
    s.SiteKey = key;
    s.SetWebPortForTesting(port);
    // The servers' wait: the window's events flow meanwhile, and the warm-up
    // load comes to its end, so the web process runs.
    WebKitWebView* view = TBrowserWindow::ForWindow(MainWindow())->Browser();
    bool warm = false;
    const gulong id = g_signal_connect(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer w) {
          if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(w) = true;
        }),
        &warm);
    EXPECT_TRUE(PumpUntil([&] { return warm; }));
    g_signal_handler_disconnect(view, id);
    PumpFor(std::chrono::milliseconds(300));
    askedDuringStart = server_.Requests().size();
    return StartResult{};
  });
  ASSERT_TRUE(PumpUntil([&] { return main_->FirstPageComplete(); }));
  EXPECT_EQ(askedDuringStart, 0u);
  ASSERT_TRUE(WaitTitle(main_.get(), "Home page"));
  const std::vector<std::string> asked = server_.Requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().rfind("GET / ", 0), 0u) << asked.front();
  EXPECT_NE(asked.front().find(SiteKeyCookie(port) + "=" + key), std::string::npos)
      << asked.front();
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
    s.SetWebPortForTesting(port);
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

// On a desktop that gives new windows no focus the main window is never
// activated. Here the window refuses the focus from before it shows: the
// splash, a process of its own as in the product, still ends once the first
// page has loaded.
TEST_F(ShellTest, SplashEndsAfterTheFirstPageWithoutActivation) {
  const std::uint32_t pid = TKel::RunProcess("/bin/sleep", "60", SW_HIDE);
  ASSERT_NE(pid, 0u);
  const TStartedProcess splash{pid, TKel::GetProcessStartTime(pid)};
  const std::string config = (dir_ / "Config.ini").string();
  std::ofstream(config) << "[INI]\nbrand=0\n";
  const int port = server_.Port();
  main_ = std::make_unique<TfrmMain>(stack_, [&](ServerStack& s) {
    s.ConfigFile = config;
    s.SetWebPortForTesting(port);
    s.Splash = splash;
    // The window takes no focus, so the window manager never activates it.
    gtk_window_set_accept_focus(MainWindow(), FALSE);
    return StartResult{};
  });
  EXPECT_EQ(stack_.SplashPid(), pid);  // not before the first page
  ASSERT_TRUE(PumpUntil([&] { return main_->FirstPageComplete(); }));
  EXPECT_TRUE(PumpUntil([&] { return stack_.SplashPid() == 0; }));
  EXPECT_FALSE(splash.Running());
  EXPECT_FALSE(gtk_window_is_active(main_->Window()));
  if (splash.Running()) TKel::KillProcess(pid);
}

// With trayicon=0 no icon of either kind comes, also after the timer that
// makes one once a tray host shows (the desktop has one), and minimising
// leaves the window minimised in the task bar rather than hiding it where
// nothing could bring it back.
TEST_F(ShellTest, NoTrayIconAndMinimiseKeepsTheTaskbarEntryWithTrayIconOff) {
  Start("trayicon=0\n");
  PumpFor(std::chrono::milliseconds(1500));
  EXPECT_EQ(main_->TrayIcon(), nullptr);
  EXPECT_EQ(main_->Notifier(), nullptr);
  GtkWidget* window = GTK_WIDGET(main_->Window());
  gtk_window_iconify(main_->Window());
  ASSERT_TRUE(PumpUntil([&] {
    GdkWindow* w = gtk_widget_get_window(window);
    return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
  }));
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(gtk_widget_get_visible(window));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(main_->Window()));
  EXPECT_EQ(main_->TrayIcon(), nullptr);
}

// A later start of the product asks the running launcher, over its instance
// lock's channel, to show its window: the window hidden in the tray comes
// back and forward. Anything but a show request is ignored, and while a tray
// command's dialog holds the tray's clicks back the hidden window stays
// hidden, as a click on the icon would leave it.
TEST_F(ShellTest, ALaterStartShowsTheWindowHiddenInTheTray) {
  const std::string name = "test-" + TKel::Md5Hex(dir_.string());
  ASSERT_TRUE(TKel::IsFirstInstance(name));
  stack_.InstanceName = name;
  Start();
  GtkWidget* window = GTK_WIDGET(main_->Window());
  // Minimised with a tray icon there, the window goes into the tray.
  ASSERT_TRUE(PumpUntil([&] {
    return main_->TrayIcon() != nullptr ||
           (main_->Notifier() != nullptr && main_->Notifier()->Registered());
  }));
  auto hideIntoTray = [&] {
    gtk_window_iconify(main_->Window());
    return PumpUntil([&] { return !gtk_widget_get_visible(window); });
  };
  ASSERT_TRUE(hideIntoTray());
  auto shown = [&] {
    GdkWindow* w = gtk_widget_get_window(window);
    return gtk_widget_get_visible(window) && gtk_widget_get_mapped(window) && w != nullptr &&
           (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED) == 0;
  };

  const struct {
    const char* what;
    std::string message;
    bool clicksHeld;
    bool shows;
  } cases[] = {
      {"not a request", "quit", false, false},
      {"a show request while a dialog holds the tray back", ShowWindowRequest(""), true, false},
      {"a show request", ShowWindowRequest(""), false, true},
      {"a show request with the start's id", ShowWindowRequest("sitebox-test-1_TIME0"), false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (gtk_widget_get_visible(window)) {
      ASSERT_TRUE(hideIntoTray());
    }
    main_->EnableTrayIcon(!c.clicksHeld);
    ASSERT_TRUE(TKel::SendToInstance(name, c.message));
    if (c.shows) {
      EXPECT_TRUE(PumpUntil(shown)) << "visible " << gtk_widget_get_visible(window) << " mapped "
                                    << gtk_widget_get_mapped(window) << " state "
                                    << (gtk_widget_get_window(window) != nullptr
                                            ? gdk_window_get_state(gtk_widget_get_window(window))
                                            : -1);
      EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(main_->Window()));
    } else {
      PumpFor(std::chrono::milliseconds(400));
      EXPECT_FALSE(gtk_widget_get_visible(window));
    }
    main_->EnableTrayIcon(true);
  }
  main_.reset();
  TKel::ReleaseInstanceLocks();
}

// The tray's Help, Website and Contact commands, from a hidden main window.
// Help opens the site's own help when the program folder has www/help, else
// the product's website; both show the window first. Contact hands a mail
// address to the desktop's default handler and leaves the window as it is.
// The navigations are caught before they leave, so no test reaches the
// internet.
TEST_F(ShellTest, TrayHelpWebsiteAndContact) {
  Start();
  static std::vector<std::string> launched;
  launched.clear();
  TKel::SetDefaultHandlerForTesting([](const std::string& uri) { launched.push_back(uri); });
  std::vector<std::string> navigations;
  const gulong policy = g_signal_connect(
      main_->Browser(), "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer data) -> gboolean {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        static_cast<std::vector<std::string>*>(data)->push_back(
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }),
      &navigations);
  // The help page is looked for beside the executable, here the test's own.
  const std::filesystem::path www = TKel::GetExePath() + "www";
  ASSERT_FALSE(std::filesystem::exists(www)) << www;
  struct Case {
    std::string_view action;
    bool helpPage;
    std::string page;      // where the window goes; empty: nowhere
    std::string launched;  // what the desktop's handler gets; empty: nothing
    bool shown;
  } const cases[] = {
      {tray_action::kHelp, true, server_.Url("/help"), "", true},
      {tray_action::kHelp, false, SITEBOX_WEBSITE_URL, "", true},
      {tray_action::kWebsite, false, SITEBOX_WEBSITE_URL, "", true},
      {tray_action::kEmail, false, "", std::string("mailto:") + SITEBOX_SUPPORT_EMAIL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.helpPage ? " with www/help" : ""));
    if (c.helpPage) {
      std::filesystem::create_directories(www / "help");
      std::ofstream(www / "help/index.php") << "<?php echo 'help';";
    }
    main_->ShowMainWindow(false);
    PumpPending();
    navigations.clear();
    launched.clear();
    g_action_group_activate_action(main_->TrayActions(), std::string(c.action).c_str(), nullptr);
    if (c.page.empty()) {
      PumpFor(std::chrono::milliseconds(300));
      EXPECT_TRUE(navigations.empty());
    } else {
      EXPECT_TRUE(PumpUntil([&] { return !navigations.empty(); }));
      if (!navigations.empty()) {
        EXPECT_EQ(navigations.back(), c.page);
      }
    }
    EXPECT_EQ(launched, c.launched.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{c.launched});
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(main_->Window())), c.shown);
    std::filesystem::remove_all(www);
  }
  TKel::SetDefaultHandlerForTesting(nullptr);
  g_signal_handler_disconnect(main_->Browser(), policy);
}

// The update commands (the tray's item, the About box's button) are there
// only where Config.ini names both a feed and its key, in brand mode too;
// the About box shows Config.ini's version, 1.0 when it names none.
TEST_F(ShellTest, UpdateCommandsNeedAFeedAndItsKeyAndTheAboutBoxShowsTheVersion) {
  // The daily check's time goes to the sandbox; the feed's port refuses.
  setenv("XDG_DATA_HOME", (dir_ / "share").c_str(), 1);
  const std::string feed = "updatefeed=https://127.0.0.1:1/demo.feed\n";
  const std::string key = "updatekey=S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2V5S2U=\n";
  const struct {
    std::string config;
    bool updates;
    std::string version;  // as the About box shows it
  } cases[] = {
      {"", false, "1.0"},
      {feed, false, "1.0"},
      {key + "version=2.3\n", false, "2.3"},
      {feed + key + "version=1.1\n", true, "1.1"},
      {feed + key + "brand=1\n", true, "1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    main_.reset();
    Start(c.config);
    const auto items = main_->VisibleTrayItems();
    const bool listed = std::find(items.begin(), items.end(), "检查更新(_U)") != items.end();
    EXPECT_EQ(listed, c.updates);
    EXPECT_EQ(main_->Updates() != nullptr, c.updates);
    if (c.config.find("brand=1") != std::string::npos) {
      EXPECT_EQ(items, (std::vector<std::string>{"显示/隐藏主窗口(_O)", "-", "检查更新(_U)",
                                                 "_About..."}));
    }
    bool seen = false;
    OnWindow("About", [&](GtkWidget* dialog) {
      seen = true;
      EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(Named(dialog, "lblVersion"))),
                   ("Version " + c.version).c_str());
      GtkWidget* check = Named(dialog, "btnCheckUpdate");
      EXPECT_EQ(check != nullptr, c.updates);
      if (check != nullptr) {
        gtk_button_clicked(GTK_BUTTON(check));
      } else {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      }
    });
    g_action_group_activate_action(main_->TrayActions(), "about", nullptr);
    EXPECT_TRUE(seen);
    if (c.updates) {
      // The button's check runs once the box has closed, and says in the
      // window's bar that the feed could not be read.
      ASSERT_TRUE(PumpUntil(
          [&] { return main_->Updates()->CurrentPhase() == TUpdateOffer::Phase::kTold; }));
      EXPECT_EQ(main_->Updates()->Text().find("无法检查更新"), 0u) << main_->Updates()->Text();
      EXPECT_TRUE(gtk_widget_get_visible(main_->Updates()->Bar()));
    }
  }
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace sitebox::forms::gui_test
