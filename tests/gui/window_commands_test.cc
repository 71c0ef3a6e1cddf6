// The browser windows' commands: the key table, and one wiring from buttons
// and keys to the named actions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "browser/MainForm.h"
#include "browser/window_commands.h"
#include "features/page_printer.h"
#include "gui_dialogs.h"
#include "gui_services.h"
#include "gui_test_support.h"
#include "window_support.h"

namespace sitebox::forms {
namespace {

// Which key with which modifiers runs which command; the address box and the
// find bar keep their own keys, and Alt leaves the keys to the page.
TEST(WindowCommandsTest, EachKeyRunsItsActionWithTheModifiersItTakes) {
  using namespace window_action;
  constexpr guint kCtrl = GDK_CONTROL_MASK, kShift = GDK_SHIFT_MASK, kAlt = GDK_MOD1_MASK;
  struct Case {
    guint keyval;
    guint state;
    std::string_view action;
  };
  const Case cases[] = {
      {GDK_KEY_F5, 0, kRefresh},
      {GDK_KEY_F5, kCtrl | kShift | kAlt, kRefresh},
      {GDK_KEY_F3, 0, kFindNext},
      {GDK_KEY_F3, kShift, kFindPrevious},
      {GDK_KEY_F3, kCtrl, ""},
      {GDK_KEY_F3, kAlt, ""},
      {GDK_KEY_f, kCtrl, kFind},
      {GDK_KEY_F, kCtrl | kShift, kFind},
      {GDK_KEY_f, kCtrl | kAlt, ""},
      {GDK_KEY_f, 0, ""},
      {GDK_KEY_p, kCtrl, kPrint},
      {GDK_KEY_plus, kCtrl | kShift, kZoomIn},
      {GDK_KEY_equal, kCtrl, kZoomIn},
      {GDK_KEY_KP_Add, kCtrl, kZoomIn},
      {GDK_KEY_minus, kCtrl, kZoomOut},
      {GDK_KEY_underscore, kCtrl | kShift, kZoomOut},
      {GDK_KEY_KP_Subtract, kCtrl, kZoomOut},
      {GDK_KEY_0, kCtrl, kZoomReset},
      {GDK_KEY_KP_0, kCtrl, kZoomReset},
      {GDK_KEY_KP_Insert, kCtrl, kZoomReset},
      {GDK_KEY_0, 0, ""},
      // Lock keys and the like do not count as modifiers.
      {GDK_KEY_p, kCtrl | GDK_LOCK_MASK | GDK_MOD2_MASK, kPrint},
      {GDK_KEY_F3, GDK_MOD2_MASK, kFindNext},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ActionForKey(c.keyval, c.state), c.action)
        << gdk_keyval_name(c.keyval) << " with state " << c.state;
  }
}

using window_support::PumpUntil;

using gui_test::PressKey;

// The buttons run the window's actions and grey out with them, and a key of
// the table runs the same action as the button, where it is one.
TEST(WindowCommandsTest, ButtonsAndKeysRunTheWindowsNamedActions) {
  ASSERT_TRUE(DisplayAvailable());
  AllowModalLoops();  // an earlier test's program end closed them
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("sitebox-commands-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string config = (dir / "Config.ini").string();
  std::ofstream(config) << "[INI]\ntitle=Sitebox test\nport=80\nip=127.0.0.1\nbrand=0\n";
  ServerStack stack;
  auto main = std::make_unique<TfrmMain>(stack, [&](ServerStack& s) {
    s.ConfigFile = config;
    s.AppTitle = "Sitebox test";
    s.SetWebPortForTesting(1089);  // nothing answers there; no page is needed
    return StartResult{};
  });
  ASSERT_TRUE(PumpUntil([&] { return main->FirstPageComplete(); }));

  const struct {
    GtkWidget* button;
    std::string_view action;
  } buttons[] = {{main->BackButton(), window_action::kBack},
                 {main->ForwardButton(), window_action::kForward}};
  for (const auto& b : buttons) {
    const std::string name(b.action);
    GAction* action =
        g_action_map_lookup_action(G_ACTION_MAP(main->Actions()), std::string(b.action).c_str());
    ASSERT_NE(action, nullptr) << name;
    int runs = 0;
    const gulong id =
        g_signal_connect_swapped(action, "activate", G_CALLBACK(+[](int* n) { ++*n; }), &runs);
    for (const bool enabled : {true, false, true}) {
      g_simple_action_set_enabled(G_SIMPLE_ACTION(action), enabled);
      EXPECT_EQ(gtk_widget_get_sensitive(b.button), enabled) << name;
      g_signal_emit_by_name(b.button, "clicked");
    }
    g_signal_handler_disconnect(action, id);
    EXPECT_EQ(runs, 2) << name << ": a greyed-out button runs nothing";
  }

  // Every action of the key table exists in the window and runs on its key.
  for (const CommandKey& key : CommandKeys()) {
    GAction* action =
        g_action_map_lookup_action(G_ACTION_MAP(main->Actions()), std::string(key.action).c_str());
    ASSERT_NE(action, nullptr) << key.action;
    // Print is answered with Cancel, in place of a user.
    SetNextPrintAnswer("");
    int runs = 0;
    const gulong id =
        g_signal_connect_swapped(action, "activate", G_CALLBACK(+[](int* n) { ++*n; }), &runs);
    const guint state = key.modifiers == KeyModifiers::kShift  ? GDK_SHIFT_MASK
                        : key.modifiers == KeyModifiers::kCtrl ? GDK_CONTROL_MASK
                                                               : 0;
    PressKey(GTK_WIDGET(main->Window()), key.keyval, state);
    g_signal_handler_disconnect(action, id);
    EXPECT_EQ(runs, 1) << gdk_keyval_name(key.keyval) << " for " << key.action;
    SetNextPrintAnswer(std::nullopt);
  }

  main->QuitApplication();
  main.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sitebox::forms
