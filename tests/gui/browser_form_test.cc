// The pop-up windows (TfrmBrowser) on a real X server, opened the way a page
// opens them. The main window's start-up serves no pages: what is checked
// here needs none.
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

namespace sitebox::forms {
namespace {

bool PumpUntil(const std::function<bool()>& done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    g_usleep(10000);
  }
  return done();
}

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
    s.ApachePort = oldPort;
    return StartResult{};
  });
  ASSERT_TRUE(PumpUntil([&] { return main->FirstPageComplete(); }));

  TfrmBrowser* first = OpenPopupFrom(*main, oldPort);
  ASSERT_NE(first, nullptr);
  TfrmBrowser* second = OpenPopupFrom(*first, oldPort);
  ASSERT_NE(second, nullptr);
  stack.ApachePort = newPort;  // as the restart after Server settings leaves it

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
