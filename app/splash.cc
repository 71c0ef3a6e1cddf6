// The splash mode: the start-up picture in a process of its own, so that it
// keeps painting while the launcher is busy starting the servers. It never
// ends by itself; the launcher ends it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KelClass.h"
#include "config_text.h"
#include "gui_loader.h"
#include "modes.h"

namespace sitebox::app {

void RunSplash(const std::string& configFile) {
  if (!IsFlagOn(TKel::ReadIniString(configFile, std::string(kIniSection), "showsplash"))) return;
  if (!BuildHasWindows()) return;
  // A missing picture leaves nothing to show; the process then just ends,
  // which the launcher does not mind.
  const auto image = TKel::LoadDataResource("RES_SPLASH");
  if (!image) return;
  std::string error;
  // An X display gets the plain X splash, which costs the start-up next to
  // nothing (forms/splash_x11.h); any other display, or an X one it cannot
  // draw on, gets GTK's.
  const char* x = std::getenv("DISPLAY");
  if (x != nullptr && *x != '\0') {
    if (const forms::GuiModule* gui = LoadGuiModule(forms::kGuiX11SplashResource, error)) {
      if (gui->runSplash(*image)) return;
    } else {
      std::fprintf(stderr, "sitebox: cannot load the X splash window: %s\n", error.c_str());
    }
  }
  const forms::GuiModule* gui = LoadGuiModule(forms::kGuiSplashResource, error);
  if (gui == nullptr) {
    std::fprintf(stderr, "sitebox: cannot load the splash window: %s\n", error.c_str());
    return;
  }
  gui->runSplash(*image);
}

}  // namespace sitebox::app
