// The entry point of the windows module: GTK and WebKitGTK.
#include "browser/MainForm.h"
#include "gui_dialogs.h"
#include "gui_module.h"
#include "office/office_window.h"

SITEBOX_GUI_MODULE_OFFICE(sitebox::forms::ShowErrorBox, nullptr, sitebox::forms::RunMainWindow,
                          nullptr, sitebox::forms::AskOfficeRole, sitebox::forms::RunOfficeClient)
