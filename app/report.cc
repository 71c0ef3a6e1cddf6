// The last word of a process on an error that no role handled.
#include <cstdio>
#include <string>

#include "gui_loader.h"
#include "modes.h"

namespace sitebox::app {

void ReportUnhandledError(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  // Where there is a display the user sees it in the product's error box too:
  // the windows a process has loaded show it, else the small splash module.
  const forms::GuiModule* gui = LoadedErrorBoxModule();
  std::string ignored;
  if (gui == nullptr && DisplayReachable()) gui = LoadGuiModule(forms::kGuiSplashResource, ignored);
  if (gui != nullptr) gui->showError(message);
}

}  // namespace sitebox::app
