#include "gui_services.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "KelClass.h"
#include "config_text.h"
#include "graphics_rules.h"

namespace sitebox::forms {

namespace {
std::string g_appTitle(kBuiltinTitle);
GtkWindow* g_mainWindow = nullptr;
}  // namespace

bool DisplayAvailable() {
  static const bool ok = [] {
    // The windows' class and the program's name are the product id, so that
    // a desktop entry's StartupWMClass (which the packages write with the
    // same id) groups the windows with their entry in docks and task bars.
    // Both parts of WM_CLASS get it unchanged: GTK's start-up would otherwise
    // make the class the name with its first letter capitalised, so the class
    // is set before GTK starts (for the hidden leader window it makes) and
    // again once it has started, before any window of ours exists.
    const std::string id = TKel::GetProductId();
    g_set_prgname(id.c_str());
    gdk_set_program_class(id.c_str());
    if (!gtk_init_check(nullptr, nullptr)) return false;
    gdk_set_program_class(id.c_str());
    return true;
  }();
  return ok;
}

const std::string& AppTitle() {
  return g_appTitle;
}
void SetAppTitle(const std::string& title) {
  g_appTitle = title;
}

GtkWindow* MainWindow() {
  return g_mainWindow;
}
void SetMainWindow(GtkWindow* window) {
  g_mainWindow = window;
}

void SetBusy(bool busy, GtkWidget* control) {
  if (control != nullptr) gtk_widget_set_sensitive(control, !busy);
  GdkDisplay* display = gdk_display_get_default();
  GdkCursor* cursor = busy ? gdk_cursor_new_from_name(display, "wait") : nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l != nullptr; l = l->next) {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(l->data));
    if (w != nullptr) gdk_window_set_cursor(w, cursor);
  }
  g_list_free(windows);
  if (cursor != nullptr) g_object_unref(cursor);
  ProcessMessages();
}

void ProcessMessages() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void WaitForMessages(std::chrono::milliseconds d, const std::function<bool()>& stop) {
  bool due = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(d.count()),
      +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &due);
  while (!due && !stop()) g_main_context_iteration(nullptr, TRUE);
  // The timer points at this frame: one not yet fired goes with it.
  if (!due) g_source_remove(timer);
}

bool TrayHostExists() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const std::string name =
      "_NET_SYSTEM_TRAY_S" +
      std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
  const Atom atom = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, atom) != None;
}

void ChooseScreenGraphics() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  const char* user = std::getenv(kDisableDmabufVar);
  const auto change =
      ScreenGraphicsSwitch(GDK_IS_X11_DISPLAY(display),
                           gdk_screen_is_composited(gdk_display_get_default_screen(display)),
                           user != nullptr ? std::optional<std::string>(user) : std::nullopt);
  if (change) TKel::SetEnv(change->first, change->second);
}

bool WindowManagerRunning() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return true;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  // The property on the root window names the manager's check window; a
  // manager that ended may have left the property behind, so the window
  // must also still carry it.
  const auto checkWindow = [&](Window w) -> Window {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = None;
    gdk_x11_display_error_trap_push(display);
    const int status = XGetWindowProperty(x, w, check, 0, 1, False, XA_WINDOW, &type, &format,
                                          &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (status == Success && type == XA_WINDOW && format == 32 && count == 1 && data != nullptr) {
      found = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return found;
  };
  const Window child = checkWindow(DefaultRootWindow(x));
  return child != None && checkWindow(child) == child;
}

void FillMonitor(GtkWindow* window, bool fullScreen) {
  if (WindowManagerRunning()) {
    if (fullScreen) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_maximize(window);
    }
    return;
  }
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = own != nullptr ? gdk_display_get_monitor_at_window(display, own)
                                       : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  if (fullScreen) {
    gdk_monitor_get_geometry(monitor, &area);
  } else {
    gdk_monitor_get_workarea(monitor, &area);
  }
  // Without a manager no frame is added: the window's own size is its
  // outer size, and its position its top-left corner.
  gtk_window_move(window, area.x, area.y);
  gtk_window_resize(window, area.width, area.height);
}

}  // namespace sitebox::forms
