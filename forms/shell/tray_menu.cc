#include "tray_menu.h"

#include <cstring>

#include "gui_guard.h"
#include "shell/menu_items.h"
#include "shell_texts.h"

namespace sitebox::forms {

TrayMenu::TrayMenu() {
  actions_ = g_simple_action_group_new();
  model_ = g_menu_new();
  GMenu* section = g_menu_new();
  const auto endSection = [&] {
    g_menu_append_section(model_, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  };
  for (const TrayMenuItem& row : kTrayMenu) {
    if (IsSeparatorCaption(row.caption)) {
      endSection();
      section = g_menu_new();
      continue;
    }
    const std::string name(row.action);
    GSimpleAction* action = g_simple_action_new(name.c_str(), nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(Guard<OnActivate>), this);
    g_action_map_add_action(G_ACTION_MAP(actions_), G_ACTION(action));
    g_object_unref(action);
    const std::string detailed = std::string(kPrefix) + "." + name;
    GMenuItem* item = g_menu_item_new(MnemonicCaption(row.caption).c_str(), detailed.c_str());
    // Whoever shows the model hides what Hide took away, as this menu does.
    g_menu_item_set_attribute(item, "hidden-when", "s", "action-missing");
    g_menu_append_item(section, item);
    g_object_unref(item);
  }
  endSection();
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  gtk_widget_insert_action_group(menu_, kPrefix, G_ACTION_GROUP(actions_));
  FillMenu();
}

TrayMenu::~TrayMenu() {
  gchar** names = g_action_group_list_actions(G_ACTION_GROUP(actions_));
  for (gchar** n = names; *n != nullptr; ++n) {
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(actions_), *n);
    g_signal_handlers_disconnect_by_data(action, this);
  }
  g_strfreev(names);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
  g_object_unref(model_);
  g_object_unref(actions_);
}

void TrayMenu::OnCommand(std::string_view action, std::function<void()> command) {
  commands_[std::string(action)] = std::move(command);
}

void TrayMenu::SetEnabled(std::string_view action, bool enabled) {
  GAction* a = g_action_map_lookup_action(G_ACTION_MAP(actions_), std::string(action).c_str());
  if (a != nullptr) g_simple_action_set_enabled(G_SIMPLE_ACTION(a), enabled);
}

void TrayMenu::Hide(std::string_view action) {
  g_action_map_remove_action(G_ACTION_MAP(actions_), std::string(action).c_str());
  FillMenu();
}

std::vector<std::string> TrayMenu::VisibleItems() const {
  return VisibleMenuItems(Menu());
}

void TrayMenu::FillMenu() {
  GList* old = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* l = old; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  // One menu item per item of the model whose action still exists; a
  // separator before each section that shows items, but the first.
  bool itemsAbove = false;
  GMenuModel* model = G_MENU_MODEL(model_);
  for (int s = 0; s < g_menu_model_get_n_items(model); ++s) {
    GMenuModel* section = g_menu_model_get_item_link(model, s, G_MENU_LINK_SECTION);
    bool lineFirst = itemsAbove;
    for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
      gchar* detailed = nullptr;
      gchar* label = nullptr;
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_ACTION, "s", &detailed);
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      const char* name = detailed + std::strlen(kPrefix) + 1;  // after "tray."
      if (g_action_group_has_action(G_ACTION_GROUP(actions_), name)) {
        if (lineFirst) {
          GtkWidget* line = gtk_separator_menu_item_new();
          gtk_menu_shell_append(GTK_MENU_SHELL(menu_), line);
          gtk_widget_show(line);
          lineFirst = false;
        }
        GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
        gtk_actionable_set_action_name(GTK_ACTIONABLE(item), detailed);
        if (name == kTrayDefaultAction) ShowAsDefaultItem(item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
        gtk_widget_show(item);
        itemsAbove = true;
      }
      g_free(detailed);
      g_free(label);
    }
    g_object_unref(section);
  }
}

void TrayMenu::OnActivate(GSimpleAction* action, GVariant*, gpointer data) {
  auto* self = static_cast<TrayMenu*>(data);
  auto it = self->commands_.find(std::string_view(g_action_get_name(G_ACTION(action))));
  if (it != self->commands_.end() && it->second) it->second();
}

}  // namespace sitebox::forms
