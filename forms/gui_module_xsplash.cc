// The entry point of the X splash module: libX11 and RandR only, no GTK.
#include "SplashX11.h"
#include "gui_module.h"

namespace sitebox::forms {
namespace {

const GuiModule kModule{kGuiModuleVersion, nullptr, RunX11Splash, nullptr};

}  // namespace
}  // namespace sitebox::forms

extern "C" const sitebox::forms::GuiModule* sitebox_gui_module() {
  return &sitebox::forms::kModule;
}
