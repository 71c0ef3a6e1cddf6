// The last word of a process on an error that no role handled.
#include <cstdio>
#include <string>

#include "KelClass.h"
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

void ReportToolError(const std::string& message) {
  // From a terminal or a script the line on standard error is the whole
  // report: a box would stop the script until somebody clicks it.
  if (TKel::InTerminalOrScript()) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return;
  }
  ReportUnhandledError(message);
}

}  // namespace sitebox::app
