// The pop-up windows that pages open: where they open, how large, with which
// bars, and how a script closes them.
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

TEST_F(ShellTest, ScriptWindowWithFeaturesOpensAtThatPlaceAndSize) {
  server_.Set("/open", Page("Opener",
                            "<script>window.open('/a', 'w1', "
                            "'left=100,top=50,width=400,height=300,menubar=yes,"
                            "toolbar=yes,location=yes,status=yes');</script>"));
  server_.Set("/open-bare", Page("Opener",
                                 "<script>window.open('/b', 'w2', "
                                 "'left=120,top=70,width=300,height=200');</script>"));
  Start();
  Go(server_.Url("/open"));
  TfrmBrowser* popup = WaitPopup([](const GdkRectangle& f) { return f.x == 100 && f.y == 50; });
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(WaitTitle(popup, "Page A"));
  GdkRectangle frame = Frame(popup->Window());
  EXPECT_EQ(frame.x, 100);
  EXPECT_EQ(frame.y, 50);
  GtkAllocation page;
  gtk_widget_get_allocation(GTK_WIDGET(popup->Browser()), &page);
  EXPECT_EQ(page.width, 400);
  EXPECT_EQ(page.height, 300);
  EXPECT_TRUE(gtk_widget_get_visible(popup->Band()));
  EXPECT_TRUE(gtk_widget_get_visible(popup->StatusBar()));
  EXPECT_EQ(popup->VisibleButtonCaptions(),
            (std::vector<std::string>{"后退", "前进", "刷新", "停止", "主页"}));
  EXPECT_EQ(popup->HomeURL(), server_.Url(""));
  // Its title is its own; the main window's caption stays.
  EXPECT_EQ(Title(), "Opener");

  // Later navigations never move it.
  popup->SetAddressText(server_.Url("/c"));
  popup->btnGoClick();
  ASSERT_TRUE(WaitTitle(popup, "Page C"));
  PumpPending();
  GdkRectangle after = Frame(popup->Window());
  EXPECT_EQ(after.x, frame.x);
  EXPECT_EQ(after.y, frame.y);
  EXPECT_EQ(after.width, frame.width);
  EXPECT_EQ(after.height, frame.height);

  // Without the bars the page asks for neither band nor status bar.
  Go(server_.Url("/open-bare"));
  TfrmBrowser* bare = nullptr;
  PumpUntil([&] {
    for (TfrmBrowser* p : TfrmBrowser::Open()) {
      if (p != popup && p->Placed()) bare = p;
    }
    return bare != nullptr;
  });
  ASSERT_NE(bare, nullptr);
  ASSERT_TRUE(WaitTitle(bare, "Page B"));
  PumpUntil([&] { return Frame(bare->Window()).x == 120 && Frame(bare->Window()).y == 70; });
  EXPECT_FALSE(gtk_widget_get_visible(bare->Band()));
  // The status bar follows what WebKit reports of the page's "status".
  EXPECT_EQ(gtk_widget_get_visible(bare->StatusBar()),
            webkit_window_properties_get_statusbar_visible(
                webkit_web_view_get_window_properties(bare->Browser())));
  gtk_widget_get_allocation(GTK_WIDGET(bare->Browser()), &page);
  EXPECT_EQ(page.width, 300);
  EXPECT_EQ(page.height, 200);
  EXPECT_EQ(Frame(bare->Window()).x, 120);
}

TEST_F(ShellTest, LinkWithANewTargetOpens800By600Centred) {
  server_.Set("/link", Page("Links",
                            "<a id='l' target='_blank' href='/a'>new</a><script>"
                            "document.getElementById('l').click();</script>"));
  Start();
  Go(server_.Url("/link"));
  TfrmBrowser* popup = WaitPopup([](const GdkRectangle& f) {
    const GdkRectangle screen = Screen();
    return f.width == 800 && f.height == 600 && f.x == (screen.width - 800) / 2;
  });
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(WaitTitle(popup, "Page A"));
  const GdkRectangle frame = Frame(popup->Window());
  const GdkRectangle screen = Screen();
  EXPECT_EQ(frame.width, 800);
  EXPECT_EQ(frame.height, 600);
  EXPECT_EQ(frame.x, (screen.width - 800) / 2);
  EXPECT_EQ(frame.y, (screen.height - 600) / 2);
  EXPECT_TRUE(gtk_widget_get_visible(popup->Band()));
  EXPECT_TRUE(gtk_widget_get_visible(popup->StatusBar()));
}

TEST_F(ShellTest, AScriptClosingAPopUpClosesOnlyItAndTheMainPageClosingEndsTheProgram) {
  server_.Set("/closer", Page("Closer",
                              "<script>setTimeout(function(){window.close();},200);"
                              "</script>"));
  server_.Set("/open-closer", Page("Opener",
                                   "<script>window.open('/closer','c',"
                                   "'width=300,height=200');</script>"));
  Start();
  Go(server_.Url("/open-closer"));
  ASSERT_TRUE(PumpUntil([] { return !TfrmBrowser::Open().empty(); }));
  ASSERT_TRUE(PumpUntil([] { return TfrmBrowser::Open().empty(); }));
  EXPECT_FALSE(main_->QuitRequested());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main_->Window())));

  // The main window's first page closing itself ends the program.
  server_.Set("/", Page("Closer",
                        "<script>setTimeout(function(){window.close();},200);"
                        "</script>"));
  main_.reset();
  ServerStack fresh;
  const std::string config = (dir_ / "Config.ini").string();
  const int port = server_.Port();
  main_ = std::make_unique<TfrmMain>(fresh, [config, port](ServerStack& s) {
    s.ConfigFile = config;
    s.ApachePort = port;
    return StartResult{};
  });
  EXPECT_TRUE(PumpUntil([&] { return main_->QuitRequested(); }));
  main_.reset();
}

}  // namespace
}  // namespace sitebox::forms::gui_test
