// The tray icon: its clicks and its menu.
#include "gui_test_support.h"

namespace sitebox::forms::gui_test {
namespace {

// The icon's click path as a button release reaches it (the product test
// clicks the real icon through the tray host).
TEST_F(ShellTest, TrayIconTogglesOnClickHoldsBackAQuickSecondClickAndShowsItsMenu) {
  Start();
  ASSERT_TRUE(PumpUntil([&] { return main_->TrayIcon() && main_->TrayIcon()->Embedded(); }));
  GdkRectangle icon{};
  EXPECT_TRUE(main_->TrayIcon()->Geometry(&icon));
  TTrayIconMan* tray = main_->TrayIcon();
  GtkWidget* window = GTK_WIDGET(main_->Window());
  ASSERT_TRUE(gtk_widget_get_visible(window));

  tray->LeftClick();
  ASSERT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(window); }));
  // A quick second click does not toggle it back.
  tray->LeftClick();
  const auto secondClick = std::chrono::steady_clock::now();
  PumpPending();
  EXPECT_FALSE(gtk_widget_get_visible(window));
  // Double-click time + 55 ms later a click toggles it back.
  int dct = 400;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &dct, nullptr);
  // The hold-back is a time, so the wait here is for the clock.
  PumpUntil([&] {
    return std::chrono::steady_clock::now() >= secondClick + std::chrono::milliseconds(dct + 100);
  });
  tray->LeftClick();
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_visible(window); }));

  tray->RightClick(3, GDK_CURRENT_TIME);
  GtkWidget* menu = GTK_WIDGET(main_->TrayMenu());
  EXPECT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(menu); }));
  gtk_menu_popdown(main_->TrayMenu());

  // The menu's items run their commands: Show/Hide, found by its action,
  // hides the window and brings it back.
  GtkWidget* show = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    if (g_strcmp0(gtk_actionable_get_action_name(GTK_ACTIONABLE(l->data)), "tray.show") == 0) {
      show = GTK_WIDGET(l->data);
    }
  }
  g_list_free(items);
  ASSERT_NE(show, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(show));
  EXPECT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(window); }));
  gtk_menu_item_activate(GTK_MENU_ITEM(show));
  EXPECT_TRUE(PumpUntil([&] { return gtk_widget_get_visible(window); }));

  // Minimising hides the window into the tray.
  gtk_window_iconify(main_->Window());
  EXPECT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(window); }));
}

}  // namespace
}  // namespace sitebox::forms::gui_test
