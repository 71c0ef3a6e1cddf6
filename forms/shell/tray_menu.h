// TrayMenu: the tray icon's menu (`mnuTray`) in three pieces made from the
// table kTrayMenu:
//   the actions   one named action per command (CommandActions), named as in
//                 the table, in a group that widgets reach under the prefix
//                 "tray";
//   the model     a GMenu with the captions and order, one section per group
//                 of items between separator lines;
//   the menu      the GtkMenu that today's tray icon (TTrayIconMan) pops up,
//                 made from the model; its items run the actions.
// A tray icon of another kind offers the same model and actions (a
// StatusNotifier item exports both over D-Bus). A new command is a row in
// kTrayMenu and one OnCommand call.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "command_actions.h"

namespace sitebox::forms {

class TrayMenu {
 public:
  static constexpr const char* kPrefix = "tray";

  TrayMenu();
  ~TrayMenu();
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  // `command` runs when the item named `action` is chosen.
  void OnCommand(std::string_view action, std::function<void()> command);
  // Greys the item out (false) or back in.
  void SetEnabled(std::string_view action, bool enabled);
  // Takes the item out of the menu together with its action. A separator
  // line stays only between two groups that still show items.
  void Hide(std::string_view action);

  GtkMenu* Menu() const { return GTK_MENU(menu_); }
  GMenuModel* Model() const { return G_MENU_MODEL(model_); }
  GActionGroup* Actions() const { return actions_.Group(); }
  // Runs the item's command as choosing it would.
  void Activate(std::string_view action) { actions_.Activate(action); }
  // The visible items' captions ("_x" marks the accelerator), "-" for
  // separators.
  std::vector<std::string> VisibleItems() const;

 private:
  void FillMenu();

  CommandActions actions_;
  GMenu* model_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace sitebox::forms
