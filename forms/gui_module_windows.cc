// The entry point of the windows module: GTK and WebKitGTK.
#include "Dialogs.h"
#include "MainForm.h"
#include "gui_module.h"

namespace sitebox::forms {
namespace {

const GuiModule kModule{kGuiModuleVersion, ShowErrorBox, nullptr, RunMainWindow};

}  // namespace
}  // namespace sitebox::forms

extern "C" const sitebox::forms::GuiModule* sitebox_gui_module() {
  return &sitebox::forms::kModule;
}
