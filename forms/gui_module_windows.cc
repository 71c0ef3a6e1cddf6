// The entry point of the windows module: GTK and WebKitGTK.
#include "gui_services.h"
#include "MainForm.h"
#include "gui_module.h"

SITEBOX_GUI_MODULE(sitebox::forms::ShowErrorBox, nullptr, sitebox::forms::RunMainWindow)
