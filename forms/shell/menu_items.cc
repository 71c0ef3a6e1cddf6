/*
 * Makes GTK menu items from captions, sets a default command in bold and reads a menu's visible
 * items back as text.
 */
#include "menu_items.h"

#include "shell_texts.h"

namespace sitebox::forms {

GtkWidget* NewMenuItem(std::string_view caption) {
  return IsSeparatorCaption(caption)
             ? gtk_separator_menu_item_new()
             : gtk_menu_item_new_with_mnemonic(MnemonicCaption(caption).c_str());
}

void ShowAsDefaultItem(GtkWidget* item) {
  // Needs an item whose child is a label; a separator has none.
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);
}

std::vector<std::string> VisibleMenuItems(GtkMenu* menu) {
  std::vector<std::string> out;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = items; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(w)) continue;
    out.push_back(GTK_IS_SEPARATOR_MENU_ITEM(w) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(w)));
  }
  // Frees only the list; the widgets still belong to the menu.
  g_list_free(items);
  return out;
}

}  // namespace sitebox::forms
