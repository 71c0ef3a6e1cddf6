// The entry point of the windows module: GTK and WebKitGTK.
#include "Dialogs.h"
#include "MainForm.h"
#include "gui_module.h"
#include "shell_texts.h"

namespace sitebox::forms {
namespace {

void ShowError(const std::string& message) {
  if (DisplayAvailable()) MsgBox(message, MB_ICONERROR);
}

const GuiModule kModule{kGuiModuleVersion, DisplayAvailable, ShowError, nullptr, RunMainWindow};

}  // namespace
}  // namespace sitebox::forms

extern "C" const sitebox::forms::GuiModule* sitebox_gui_module() {
  return &sitebox::forms::kModule;
}
