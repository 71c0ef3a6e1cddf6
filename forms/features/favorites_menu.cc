/*
 * Builds the favorites drop-down from an ini file and runs what the user picks. Load fills the
 * menu and starts a file monitor, whose change signal calls FillMenu again. Items hold no
 * callbacks: each names an action of the "favorites" group and, for entries, carries its caption
 * as the key. The action looks that key up in the file when chosen, then opens the folder or hands
 * the value to the owner's command.
 */
#include "favorites_menu.h"

#include <optional>

#include "KelClass.h"
#include "favorites.h"
#include "gui_guard.h"
#include "shell/menu_items.h"

namespace sitebox::forms {

namespace {

constexpr const char* kPrefix = "favorites";

// The key of an entry's item, as its action's parameter carries it.
std::string KeyOf(GVariant* parameter) {
  // The string belongs to the variant and is copied into the result; a missing parameter gives an
  // empty key.
  return parameter != nullptr ? g_variant_get_string(parameter, nullptr) : "";
}

}  // namespace

// The actions keep a plain pointer to this object, which is why copying is deleted and the
// destructor takes the group off the menu.
FavoritesMenu::FavoritesMenu(Commands commands) : commands_(std::move(commands)) {
  actions_ = g_simple_action_group_new();
  const GActionEntry entries[] = {
      {"organize",
       Guard<[](GSimpleAction*, GVariant*, gpointer self) {
         auto* menu = static_cast<FavoritesMenu*>(self);
         if (menu->commands_.organize) menu->commands_.organize();
       }>,
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"open-folder",
       Guard<[](GSimpleAction*, GVariant* key, gpointer self) {
         static_cast<FavoritesMenu*>(self)->OpenFolder(KeyOf(key));
       }>,
       "s",
       nullptr,
       nullptr,
       {}},
      {"go-to",
       Guard<[](GSimpleAction*, GVariant* key, gpointer self) {
         auto* menu = static_cast<FavoritesMenu*>(self);
         // Read at the moment of the click, so the value is the one the file holds now, not the
         // one it held when the menu was filled.
         const std::string value = TKel::ReadIniString(menu->file_, "URLS", KeyOf(key));
         if (menu->commands_.goTo) menu->commands_.goTo(value);
       }>,
       "s",
       nullptr,
       nullptr,
       {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(actions_), entries, G_N_ELEMENTS(entries), this);
  menu_ = gtk_menu_new();
  // A new widget has a floating reference; sinking it makes the menu ours, so it stays valid until
  // the destructor whatever the button does with it.
  g_object_ref_sink(menu_);
  gtk_widget_insert_action_group(menu_, kPrefix, G_ACTION_GROUP(actions_));
}

FavoritesMenu::~FavoritesMenu() {
  if (monitor_ != nullptr) {
    // Disconnecting comes first, because someone else may hold the monitor and a late change would
    // call FillMenu on a destroyed object.
    g_signal_handlers_disconnect_by_data(monitor_, this);
    g_object_unref(monitor_);
  }
  // The menu belongs to the Favorites button from now on; its items must no
  // longer reach this object.
  gtk_widget_insert_action_group(menu_, kPrefix, nullptr);
  g_object_unref(menu_);
  g_object_unref(actions_);
}

void FavoritesMenu::Load(const std::string& file) {
  file_ = file;
  FillMenu();
  if (!file_.empty() && monitor_ == nullptr) {
    GFile* f = g_file_new_for_path(file_.c_str());
    monitor_ = g_file_monitor_file(f, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(f);
    // Without a monitor the menu still works, but only another Load refreshes it.
    if (monitor_ != nullptr) {
      g_signal_connect_swapped(monitor_, "changed",
                               G_CALLBACK(Guard<[](FavoritesMenu* menu) { menu->FillMenu(); }>),
                               this);
    }
  }
}

// Rebuilds the whole menu rather than comparing entries, so it can run at any number of file
// changes.
void FavoritesMenu::FillMenu() {
  GList* old = gtk_container_get_children(GTK_CONTAINER(menu_));
  // The list is a copy of the container's children, so destroying them does not disturb the walk.
  for (GList* l = old; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  // Stays without a value when there is no file, while a file that cannot be read gives an empty
  // text; BuildFavoritesItems receives the two as different cases.
  std::optional<std::string> text;
  if (!file_.empty() && TKel::FileExists(file_)) {
    try {
      text = TKel::ReadFileText(file_);
    } catch (const std::exception&) {
      text = std::string();
    }
  }
  for (const FavoriteItem& fav : BuildFavoritesItems(text)) {
    GtkWidget* item = NewMenuItem(fav.caption);
    switch (fav.kind) {
      case FavoriteItem::Kind::kOrganize:
        gtk_actionable_set_action_name(GTK_ACTIONABLE(item), "favorites.organize");
        ShowAsDefaultItem(item);
        break;
      case FavoriteItem::Kind::kSeparator:
        break;
      case FavoriteItem::Kind::kFolder:
      case FavoriteItem::Kind::kAddress:
        // NewMenuItem may turn an entry's caption into a separator, which gets no action.
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) break;
        gtk_actionable_set_action_name(GTK_ACTIONABLE(item), fav.kind == FavoriteItem::Kind::kFolder
                                                                 ? "favorites.open-folder"
                                                                 : "favorites.go-to");
        // The caption doubles as the ini key, so it must reach the action unchanged. The item
        // takes over the new variant's floating reference.
        gtk_actionable_set_action_target_value(GTK_ACTIONABLE(item),
                                               g_variant_new_string(fav.caption.c_str()));
        break;
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    gtk_widget_show(item);
  }
}

// The stored value is resolved against the program folder and the current data folder, so a change
// made through SetDataFolder applies without refilling the menu.
void FavoritesMenu::OpenFolder(const std::string& key) {
  const std::string value = TKel::ReadIniString(file_, "DIRS", key);
  TKel::ShellOpen(ResolveFavoriteFolder(value, TKel::GetExePath(), dataFolder_));
}

}  // namespace sitebox::forms
