// FavoritesMenu: the favorites drop-down (`mnuMenu`) of the toolbar's
// Favorites button, filled from the product's Favorites.ini and refilled
// whenever the file changes (the organize command opens it in the desktop's
// editor, and what the user saves there shows at once).
//
// Its items run named actions of the group "favorites":
//   organize            the organize item, the menu's default;
//   open-folder(key)    a [DIRS] entry: its folder opens in the file manager;
//   go-to(key)          a [URLS] entry: the owner's goTo gets its value.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace sitebox::forms {

class FavoritesMenu {
 public:
  struct Commands {
    std::function<void()> organize;
    // The [URLS] value of the chosen entry, as the file holds it.
    std::function<void(const std::string& value)> goTo;
  };
  explicit FavoritesMenu(Commands commands);
  ~FavoritesMenu();
  FavoritesMenu(const FavoritesMenu&) = delete;
  FavoritesMenu& operator=(const FavoritesMenu&) = delete;

  // Fills the menu from `file` (empty when there is none: only the organize
  // item shows) and follows the file's changes from then on.
  void Load(const std::string& file);
  // The database's data folder in use, which the entry naming the program
  // folder's data folder opens instead; empty for that folder itself.
  void SetDataFolder(const std::string& folder) { dataFolder_ = folder; }
  GtkMenu* Menu() const { return GTK_MENU(menu_); }

 private:
  void FillMenu();
  void OpenFolder(const std::string& key);

  Commands commands_;
  std::string file_;
  std::string dataFolder_;
  GSimpleActionGroup* actions_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GFileMonitor* monitor_ = nullptr;
};

}  // namespace sitebox::forms
