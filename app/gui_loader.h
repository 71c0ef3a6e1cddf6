// Loading the window modules the executable carries (forms/gui_module.h).
#pragma once

#include <string>

#include "gui_module.h"

namespace sitebox::app {

// Whether this executable was built with its windows. A build without them
// (-DSITEBOX_GUI=OFF) carries no module, and every load reports that.
bool BuildHasWindows();

// Loads the module stored as the resource `resource` of the running
// executable and returns its entry table; the module stays loaded for the
// rest of the process. Loading one that is already loaded returns it again.
// On failure returns null and says why in `error`. Safe to call from any
// thread, one at a time.
const forms::GuiModule* LoadGuiModule(const char* resource, std::string& error);

// A module this process has loaded that has an error box (the X splash has
// none); null while there is no such module.
const forms::GuiModule* LoadedErrorBoxModule();

// Whether a display answers, without loading GTK: an X display is opened and
// closed again; a Wayland compositor's socket is connected to.
bool DisplayReachable();

}  // namespace sitebox::app
