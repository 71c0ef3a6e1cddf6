// GtkStatusIcon is deprecated in GTK 3 but is the one way to sit in an
// XEmbed tray host such as trayer or a panel's notification area.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "TrayIconMan.h"

#include "gui_guard.h"
#include "gui_services.h"
#include "shell_texts.h"
#include "trace.h"

namespace sitebox::forms {

namespace {
// The GLib clock counts microseconds, so this is milliseconds; the 32-bit value starts again at 0
// after 4294967296 ms, about 49.7 days.
std::uint32_t MonotonicMs() {
  // Truncated to 32 bits on purpose: the click filter is built for a counter
  // that wraps.
  return static_cast<std::uint32_t>(g_get_monotonic_time() / 1000);
}
}  // namespace

// The filter is seeded with the clock's present reading, so clock_ must be declared ahead of
// filter_ in the class. An empty `clock` selects MonotonicMs.
TTrayIconMan::TTrayIconMan(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(MonotonicMs)), filter_(clock_()) {}

TTrayIconMan::~TTrayIconMan() {
  Remove();
}

std::uint32_t TTrayIconMan::Now() const {
  return clock_();
}

void TTrayIconMan::AddIcon(GdkPixbuf* icon, const std::string& tip, std::function<void()> onClick,
                           GtkMenu* popupMenu, GtkWindow* focusWindow) {
  // A second call changes nothing, not even tip or handler; Remove must come first.
  if (icon_ != nullptr) return;
  icon_ = gtk_status_icon_new_from_pixbuf(icon);
  gtk_status_icon_set_tooltip_text(icon_, CutTip(tip).c_str());
  gtk_status_icon_set_title(icon_, CutTip(tip).c_str());
  // The handler gets a bare `this`, which is why Remove disconnects it. TRUE as fallback marks the
  // event handled after an error too, as OnButtonRelease itself does.
  g_signal_connect(icon_, "button-release-event", G_CALLBACK((Guard<OnButtonRelease, TRUE>)), this);
  onClick_ = std::move(onClick);
  menu_ = popupMenu;
  // The main window is looked up once, here; a later SetMainWindow does not change the choice.
  focus_ = focusWindow != nullptr ? focusWindow : MainWindow();
  gtk_status_icon_set_visible(icon_, TRUE);
}

void TTrayIconMan::SetMouseActive(bool enabled) {
  if (icon_ != nullptr) mouseActive_ = enabled;
}

void TTrayIconMan::Remove() {
  if (icon_ == nullptr) return;
  gtk_status_icon_set_visible(icon_, FALSE);
  // Disconnected before the reference is dropped, since another holder could keep the icon alive
  // and its signals coming.
  g_signal_handlers_disconnect_by_data(icon_, this);
  g_object_unref(icon_);
  icon_ = nullptr;
}

GdkPixbuf* TTrayIconMan::Picture() const {
  return icon_ != nullptr ? gtk_status_icon_get_pixbuf(icon_) : nullptr;
}

std::string TTrayIconMan::Tip() const {
  if (icon_ == nullptr) return {};
  gchar* tip = gtk_status_icon_get_tooltip_text(icon_);
  std::string out = tip != nullptr ? tip : "";
  g_free(tip);
  return out;
}

bool TTrayIconMan::Embedded() const {
  return icon_ != nullptr && gtk_status_icon_is_embedded(icon_);
}

bool TTrayIconMan::Geometry(GdkRectangle* area) const {
  return icon_ != nullptr && gtk_status_icon_get_geometry(icon_, nullptr, area, nullptr);
}

gboolean TTrayIconMan::OnButtonRelease(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<TTrayIconMan*>(data);
  // The filter sees the time of every release, also while the mouse is inactive or another button
  // was used.
  self->filter_.Observe(self->Now());
  if (!self->mouseActive_) return TRUE;
  if (event->button == 1) self->LeftClick();
  if (event->button == 3) self->RightClick(event->button, event->time);
  return TRUE;
}

void TTrayIconMan::LeftClick() {
  if (!onClick_) return;
  // Stands unless the desktop's setting replaces it in the next call.
  int dct = 400;
  g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &dct, nullptr);
  if (filter_.LeftClick(Now(), static_cast<std::uint32_t>(dct)) ==
      TrayClickFilter::Action::kCallHandler) {
    onClick_();
  } else if (focus_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(focus_))) {
    gtk_window_present(focus_);
  }
}

void TTrayIconMan::RightClick(guint button, guint32 time) {
  if (menu_ == nullptr) return;
  if (focus_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(focus_))) {
    gtk_window_present_with_time(focus_, time);
  }
  // Handles the events pending after the window was raised, before the menu opens.
  ProcessMessages();
  gtk_menu_popup(menu_, nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
}

}  // namespace sitebox::forms
