// The entry point of the windows module: GTK and WebKitGTK.
#include "browser/MainForm.h"
#include "gui_dialogs.h"
#include "gui_module.h"

SITEBOX_GUI_MODULE(sitebox::forms::ShowErrorBox, nullptr, sitebox::forms::RunMainWindow, nullptr)
