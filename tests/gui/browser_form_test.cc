// The pop-up windows that pages open: where they open, how large, with which
// bars, and how a script closes them.
#include "gui_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include "browser/BrowserForm.h"
#include "browser/MainForm.h"
#include "config_text.h"
#include "gui_dialogs.h"
#include "gui_services.h"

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
    s.SetWebPortForTesting(port);
    return StartResult{};
  });
  EXPECT_TRUE(PumpUntil([&] { return main_->QuitRequested(); }));
  main_.reset();
}

}  // namespace
}  // namespace sitebox::forms::gui_test

// The Home button of pop-ups after the web server moved to another port.
namespace sitebox::forms {
namespace {

using window_support::PumpUntil;

// The pop-up that `opener`'s page opens with window.open.
TfrmBrowser* OpenPopupFrom(TBrowserWindow& opener, int port) {
  const auto before = TfrmBrowser::Open();
  const std::string base = LocalUrl(port) + "/";
  webkit_web_view_load_html(opener.Browser(),
                            "<script>window.open('about:blank', '_blank', "
                            "'width=300,height=200');</script>",
                            base.c_str());
  TfrmBrowser* popup = nullptr;
  PumpUntil([&] {
    for (TfrmBrowser* p : TfrmBrowser::Open()) {
      if (!before.contains(p)) popup = p;
    }
    return popup != nullptr;
  });
  return popup;
}

// A pop-up's Home goes to the web server as it is when Home is clicked: Server
// settings may have restarted the server on another port since the pop-up
// opened, and the pop-up that opened it may have closed.
TEST(PopupTest, HomeGoesToTheWebServersPortOfNowNotOfWhenThePopUpOpened) {
  ASSERT_TRUE(DisplayAvailable());
  AllowModalLoops();  // an earlier test's program end closed them
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("sitebox-popup-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string config = (dir / "Config.ini").string();
  std::ofstream(config) << "[INI]\ntitle=Sitebox test\nport=80\nip=127.0.0.1\nbrand=0\n";
  // Ports where nothing answers: the pages fail, the addresses are what counts.
  const int oldPort = 1089, newPort = 1091;
  ServerStack stack;
  auto main = std::make_unique<TfrmMain>(stack, [&](ServerStack& s) {
    s.ConfigFile = config;
    s.AppTitle = "Sitebox test";
    s.SetWebPortForTesting(oldPort);
    return StartResult{};
  });
  ASSERT_TRUE(PumpUntil([&] { return main->FirstPageComplete(); }));

  TfrmBrowser* first = OpenPopupFrom(*main, oldPort);
  ASSERT_NE(first, nullptr);
  TfrmBrowser* second = OpenPopupFrom(*first, oldPort);
  ASSERT_NE(second, nullptr);
  stack.SetWebPortForTesting(newPort);  // as the restart after Server settings leaves it

  first->btnHomeClick();
  EXPECT_EQ(first->AddressText(), LocalUrl(newPort)) << "opened by the main window";
  // The pop-up's opener closes; its own pop-up still knows where home is.
  gtk_window_close(first->Window());
  ASSERT_TRUE(PumpUntil([&] { return TfrmBrowser::Open().size() == 1; }));
  second->btnHomeClick();
  EXPECT_EQ(second->AddressText(), LocalUrl(newPort)) << "opened by a pop-up, since closed";

  main->QuitApplication();
  main.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sitebox::forms
