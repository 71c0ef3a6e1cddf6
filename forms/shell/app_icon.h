// The application's own icon, for the windows, the tray and the About box.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace sitebox::forms {

// The application icon at `size` pixels (a new reference): the image of the
// running executable's MAINICON group that fits the size best, so that a
// rebranded copy shows the icon patched into it; without that group, the
// desktop's standard application icon.
GdkPixbuf* NewAppIcon(int size);
// Tests name the executable whose icon group is used.
void SetIconSourceForTesting(const std::string& exeFile);

}  // namespace sitebox::forms
