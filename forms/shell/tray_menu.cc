/*
 * Turns the rows of kTrayMenu into named actions and a GMenu model once, in the constructor, then
 * builds the GtkMenu from that model. Item and command are tied only by the action name, so a
 * choice travels from the widget through the action group to the function given to OnCommand.
 * Hiding an item removes its action and rebuilds the widgets; the model itself stays unchanged.
 */
#include "tray_menu.h"

#include <cstring>

#include "shell/menu_items.h"
#include "shell_texts.h"

namespace sitebox::forms {

TrayMenu::TrayMenu() {
  model_ = g_menu_new();
  GMenu* section = g_menu_new();
  const auto endSection = [&] {
    g_menu_append_section(model_, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  };
  for (const TrayMenuItem& row : kTrayMenu) {
    if (IsSeparatorCaption(row.caption)) {
      // The lambda holds `section` by reference, so its next call closes the section created here.
      endSection();
      section = g_menu_new();
      continue;
    }
    const std::string name(row.action);
    actions_.Add(name);
    const std::string detailed = std::string(kPrefix) + "." + name;
    GMenuItem* item = g_menu_item_new(MnemonicCaption(row.caption).c_str(), detailed.c_str());
    // Whoever shows the model hides what Hide took away, as this menu does.
    g_menu_item_set_attribute(item, "hidden-when", "s", "action-missing");
    g_menu_append_item(section, item);
    g_object_unref(item);
  }
  // The rows after the last separator are still in an unattached section.
  endSection();
  menu_ = gtk_menu_new();
  // Takes a reference of our own, so the pointer stays valid through the destroy in the destructor
  // until the unref there.
  g_object_ref_sink(menu_);
  gtk_widget_insert_action_group(menu_, kPrefix, actions_.Group());
  FillMenu();
}

TrayMenu::~TrayMenu() {
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
  g_object_unref(model_);
}

void TrayMenu::OnCommand(std::string_view action, std::function<void()> command) {
  actions_.SetCommand(action, std::move(command));
}

void TrayMenu::SetEnabled(std::string_view action, bool enabled) {
  actions_.SetEnabled(action, enabled);
}

void TrayMenu::Hide(std::string_view action) {
  actions_.Remove(action);
  FillMenu();
}

std::vector<std::string> TrayMenu::VisibleItems() const {
  return VisibleMenuItems(Menu());
}

void TrayMenu::FillMenu() {
  GList* old = gtk_container_get_children(GTK_CONTAINER(menu_));
  // The list is a copy of the menu's children, so destroying them does not disturb the walk.
  for (GList* l = old; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  // One menu item per item of the model whose action still exists; a
  // separator before each section that shows items, but the first.
  bool itemsAbove = false;
  GMenuModel* model = G_MENU_MODEL(model_);
  for (int s = 0; s < g_menu_model_get_n_items(model); ++s) {
    GMenuModel* section = g_menu_model_get_item_link(model, s, G_MENU_LINK_SECTION);
    // With 2, 0 and 1 visible items in three sections, the first gets no line, the second never
    // uses its flag, and the third gets the only line.
    bool lineFirst = itemsAbove;
    for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
      gchar* detailed = nullptr;
      gchar* label = nullptr;
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_ACTION, "s", &detailed);
      g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
      // Points into `detailed`, so it must not be used after the g_free below.
      const char* name = detailed + std::strlen(kPrefix) + 1;  // after "tray."
      if (g_action_group_has_action(actions_.Group(), name)) {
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

}  // namespace sitebox::forms
