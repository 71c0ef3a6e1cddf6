// Process-wide services of the windows: the display, the application title
// and main window, the busy cursor, the tray host test and the pump that
// lets waits keep the windows answering. The error guard is in gui_guard.h,
// the message box, pickers and modal loop in gui_dialogs.h.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>

namespace sitebox::forms {

// True when GTK could open the display; initialises GTK on the first call.
bool DisplayAvailable();

// The application title: caption of the main window and of message boxes
// that carry no icon.
const std::string& AppTitle();
void SetAppTitle(const std::string& title);

// The window dialogs are transient for; null while there is none.
GtkWindow* MainWindow();
void SetMainWindow(GtkWindow* window);

// The "wait" cursor on every window of the process (true) or the normal one.
// `control`, when given, is disabled while busy.
void SetBusy(bool busy, GtkWidget* control = nullptr);

// Handles every pending event, then returns.
void ProcessMessages();
// Runs the main loop for `d`, handling the events as they come; returns
// sooner once `stop` says so.
void WaitForMessages(std::chrono::milliseconds d, const std::function<bool()>& stop);

// A tray host owns the system-tray selection of the default screen.
bool TrayHostExists();

// A window manager runs: on X, the root window names its check window
// (_NET_SUPPORTING_WM_CHECK) and that window exists. Elsewhere (Wayland)
// the compositor is the window manager.
bool WindowManagerRunning();

// Sets the browser engine's switch the screen calls for (ScreenGraphicsSwitch
// in core/graphics_rules.h); call it before the first view is made.
void ChooseScreenGraphics();

// Maximised, or full screen (`fullScreen`). Both are requests that only a
// window manager carries out; on a bare X server (a kiosk, a demo machine)
// the window is given the monitor's work area, or the whole monitor, here.
void FillMonitor(GtkWindow* window, bool fullScreen);

}  // namespace sitebox::forms
