/*
 * Carries the desktop portal's colour-scheme value into GTK's process-wide prefer-dark setting
 * without blocking. The constructor saves GTK's own setting and asks for the session bus; when the
 * bus arrives, the watch subscribes to changes and waits for the portal's name. The portal's
 * appearance starts a read, a change signal brings the new value with it, and the portal's loss
 * clears the value. These paths meet in Apply, which alone writes the GTK setting.
 */
#include "color_scheme.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "gui_guard.h"
#include "shell/status_notifier.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr std::uint32_t kPreferDark = 1;

// The value inside however many variants hold it: portals before ReadOne
// answer Read with the value wrapped twice.
std::optional<std::uint32_t> Unwrap(GVariant* value) {
  // An extra reference lets the loop release each layer in the same way, while the caller keeps
  // its own.
  GVariant* v = g_variant_ref(value);
  while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  // A value of another type gives nothing, which Apply treats like a missing portal.
  std::optional<std::uint32_t> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  g_variant_unref(v);
  return out;
}

}  // namespace

TColorSchemeWatch::TColorSchemeWatch() {
  gboolean preferDark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &preferDark,
               nullptr);
  // Saved before a portal value is written: Apply changes the same property and needs this one to
  // go back to.
  ownPreferDark_ = preferDark != FALSE;
  if (!SessionBusConfigured()) return;
  cancel_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, cancel_, Guard<OnBusAcquired>, this);
}

TColorSchemeWatch::~TColorSchemeWatch() {
  if (cancel_ != nullptr) {
    // The calls in flight hold a plain pointer to this object. Cancelling makes them end with an
    // error, on which their callbacks return without using it.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (bus_ != nullptr) {
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
}

bool TColorSchemeWatch::Dark() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean preferDark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme,
               nullptr);
  // A dark theme counts even with the flag off: "Adwaita-dark" gives true by its suffix alone.
  const bool dark =
      preferDark ||
      (theme != nullptr && (g_str_has_suffix(theme, "-dark") || g_str_has_suffix(theme, "-Dark")));
  g_free(theme);
  return dark;
}

void TColorSchemeWatch::OnBusAcquired(GObject*, GAsyncResult* result, gpointer data) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return;  // cancelled, or no bus after all: GTK's own setting stands
  auto* self = static_cast<TColorSchemeWatch*>(data);
  self->bus_ = bus;
  // Subscribed before the first read, so that no switch falls between the
  // two.
  self->subscription_ = g_dbus_connection_signal_subscribe(
      bus, nullptr, kSettings, "SettingChanged", kPortalPath, kAppearance, G_DBUS_SIGNAL_FLAGS_NONE,
      Guard<OnSettingChanged>, self, nullptr);
  // Only a portal that runs counts: starting one for this would cost the
  // start-up its time-out on a desktop whose portal has no back-end.
  self->watch_ = g_bus_watch_name_on_connection(bus, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                Guard<OnPortalAppeared>, Guard<OnPortalVanished>,
                                                self, nullptr);
}

void TColorSchemeWatch::OnPortalAppeared(GDBusConnection*, const gchar*, const gchar*,
                                         gpointer data) {
  // Each appearance begins again with ReadOne, so the fallback to Read is decided anew for the
  // portal now running.
  static_cast<TColorSchemeWatch*>(data)->Read(false);
}

void TColorSchemeWatch::OnPortalVanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<TColorSchemeWatch*>(data)->Apply(std::nullopt);
}

// Asks with ReadOne first; a portal that doesn't know the method is asked once more with Read. As
// that second call passes true, it can't repeat itself. Other failures, except a cancel, go back
// to GTK's own setting.
void TColorSchemeWatch::Read(bool oldInterface) {
  if (bus_ == nullptr) return;
  struct Ask {
    TColorSchemeWatch* self;
    bool oldInterface;
  };
  g_dbus_connection_call(
      bus_, kPortalName, kPortalPath, kSettings, oldInterface ? "Read" : "ReadOne",
      g_variant_new("(ss)", kAppearance, kColorScheme), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      5000, cancel_, Guard<[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* ask = static_cast<Ask*>(data);
        // Copied and freed before anything else, so that none of the returns below has to release
        // it.
        const Ask a = *ask;
        delete ask;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          // A portal older than ReadOne has only Read.
          const bool unknown = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
          g_clear_error(&error);
          if (cancelled) return;
          if (unknown && !a.oldInterface) {
            a.self->Read(true);
          } else {
            a.self->Apply(std::nullopt);  // no such setting: GTK's own stands
          }
          return;
        }
        // The reply is a tuple of one element; that child is the variant which Unwrap opens.
        GVariant* value = g_variant_get_child_value(reply, 0);
        a.self->Apply(Unwrap(value));
        g_variant_unref(value);
        g_variant_unref(reply);
      }>,
      new Ask{this, oldInterface});
}

void TColorSchemeWatch::OnSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar*, GVariant* params, gpointer data) {
  // g_variant_get needs parameters that match its format string, so a signal of another shape is
  // dropped first.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The two strings are borrowed from `params`; only `value` is a new reference to release.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::strcmp(ns, kAppearance) == 0 && std::strcmp(key, kColorScheme) == 0) {
    static_cast<TColorSchemeWatch*>(data)->Apply(Unwrap(value));
  }
  g_variant_unref(value);
}

// With ownPreferDark_ false, 1 turns the dark variant on, while 0, 2 or no value turn it off; with
// ownPreferDark_ true it is on in each of these cases.
void TColorSchemeWatch::Apply(std::optional<std::uint32_t> scheme) {
  portalScheme_ = scheme;
  // "No preference" and "prefer light" leave the desktop's GTK setting as it
  // was: a theme that is dark by itself stays dark.
  const bool preferDark = scheme ? *scheme == kPreferDark || ownPreferDark_ : ownPreferDark_;
  GtkSettings* settings = gtk_settings_get_default();
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  // Written only when it differs, so that a repeated value causes no needless change of the
  // setting.
  if ((now != FALSE) != preferDark) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", preferDark ? TRUE : FALSE, nullptr);
  }
  // Dark() is asked rather than preferDark used, since a theme can be dark by its name.
  Trace("color-scheme", std::string(Dark() ? "dark" : "light") +
                            (scheme ? " portal=" + std::to_string(*scheme) : " gtk"));
}

}  // namespace sitebox::forms
