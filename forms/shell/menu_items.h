// Menu items as the product's menus show them: captions in the "&x"
// accelerator notation, "-" for a separator line, a default item in bold.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace sitebox::forms {

// A new menu item for `caption`, or a separator for "-". Not yet shown.
GtkWidget* NewMenuItem(std::string_view caption);
// Shows the item's caption in bold, as a menu's default command.
void ShowAsDefaultItem(GtkWidget* item);
// The menu's visible items: their captions in the toolkit's notation ("_x"),
// "-" for separators.
std::vector<std::string> VisibleMenuItems(GtkMenu* menu);

}  // namespace sitebox::forms
