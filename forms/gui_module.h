// The windows as the executable sees them.
//
// GTK and WebKitGTK are not linked into the executable. Loading WebKitGTK and
// the hundred and more libraries under it takes a tenth of a second of every
// process that starts, and most of the product's processes show no browser:
// the first start only starts the launcher, the tools show nothing, the
// splash needs no browser. So the windows are built as shared modules that
// the executable carries as resources and that the processes showing windows
// load (app/gui_loader.cc):
//   RES_GUI_WINDOWS  the launcher's windows (GTK and WebKitGTK);
//   RES_GUI_XSPLASH  the splash picture on an X display (libX11 only);
//   RES_GUI_SPLASH   the splash picture elsewhere, and the error box (GTK).
// A module's code calls the layers below it in the executable, which exports
// them, so each process has one copy of their state however many modules it
// has loaded. Each module offers the one C entry point below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gui_module_version.h"
#include "server_stack.h"

namespace sitebox::forms {

// A hash of this header, taken by the build (forms/CMakeLists.txt): any edit
// here gives a new version, and the loader refuses a module of another one.
inline constexpr std::uint64_t kGuiModuleVersion = SITEBOX_GUI_MODULE_VERSION;
inline constexpr char kGuiEntrySymbol[] = "sitebox_gui_module";
inline constexpr char kGuiWindowsResource[] = "RES_GUI_WINDOWS";
inline constexpr char kGuiSplashResource[] = "RES_GUI_SPLASH";
inline constexpr char kGuiX11SplashResource[] = "RES_GUI_XSPLASH";

struct GuiModule {
  std::uint64_t version;
  // The product's error box with `message`, where a display is available.
  // Null in the X splash module.
  void (*showError)(const std::string& message);
  // The splash picture of an image file's bytes, until the process is ended;
  // false at once when the module cannot use the display, so that the caller
  // can try another. Null in the windows module.
  bool (*runSplash)(const std::string& imageBytes);
  // The launcher's window path on a stack whose servers LaunchServers has
  // started (`early` is its result, never a second instance): the main
  // window with the rest of the start-up, the main loop, then the shut-down.
  // Null in the splash module.
  void (*runMainWindow)(ServerStack& stack, const std::optional<StartResult>& early);
  // Whether the splash windows can show an image file's bytes: the splash
  // modules' own decoders try them, so the /splash tool refuses a file that
  // a product could never show. Null in the windows module.
  bool (*showsSplashPicture)(const std::string& imageBytes);
  // The first start's question of a PC of an office (forms/office/): 1 it
  // serves, 2 it uses another PC's site, 0 no answer. Null but in the
  // windows module.
  int (*askOfficeRole)(const std::string& title);
  // The client's window path on a stack that started no servers
  // (ServerStack::StartsNoServers): pairing, the main window on the serving
  // PC's site, the shut-down. Null but in the windows module.
  void (*runOfficeClient)(ServerStack& stack, const std::optional<StartResult>& early);
};

}  // namespace sitebox::forms

extern "C" const sitebox::forms::GuiModule* sitebox_gui_module();

// Defines a module's entry point with its functions (each may be null); the
// office's two are the windows module's alone (SITEBOX_GUI_MODULE_OFFICE).
#define SITEBOX_GUI_MODULE_OFFICE(showError, runSplash, runMainWindow, showsSplashPicture, \
                                  askOfficeRole, runOfficeClient)                          \
  extern "C" const sitebox::forms::GuiModule* sitebox_gui_module() {                       \
    static const sitebox::forms::GuiModule module{sitebox::forms::kGuiModuleVersion,       \
                                                  showError,                               \
                                                  runSplash,                               \
                                                  runMainWindow,                           \
                                                  showsSplashPicture,                      \
                                                  askOfficeRole,                           \
                                                  runOfficeClient};                        \
    return &module;                                                                        \
  }
#define SITEBOX_GUI_MODULE(showError, runSplash, runMainWindow, showsSplashPicture)           \
  SITEBOX_GUI_MODULE_OFFICE(showError, runSplash, runMainWindow, showsSplashPicture, nullptr, \
                            nullptr)
