// TColorSchemeWatch: the windows follow the desktop's light or dark style.
//
// Where the desktop's settings portal runs on the session bus
// (org.freedesktop.portal.Desktop), its org.freedesktop.appearance
// color-scheme decides: 1 (prefer dark) turns on GTK's dark variant for the
// process, the other values leave GTK's own setting. The watch reads the
// value when the portal appears and follows its SettingChanged signal, so a
// switch on the desktop reaches the windows at once. Without a portal GTK's
// own setting stands (gtk-application-prefer-dark-theme from the desktop's
// settings, or a theme whose name ends in "-dark").
//
// WebKit takes the pages' prefers-color-scheme from the same GTK settings and
// tells the pages when they change, so the chrome, the dialogs and the pages
// always agree.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>

namespace sitebox::forms {

class TColorSchemeWatch {
 public:
  // Starts watching for a portal; without a session bus it does nothing and
  // GTK's own setting stands.
  TColorSchemeWatch();
  ~TColorSchemeWatch();
  TColorSchemeWatch(const TColorSchemeWatch&) = delete;
  TColorSchemeWatch& operator=(const TColorSchemeWatch&) = delete;

  // The portal's color-scheme, while a portal answers.
  std::optional<std::uint32_t> PortalScheme() const { return portalScheme_; }
  // Whether the windows are dark now, by either source.
  static bool Dark();

 private:
  static void OnBusAcquired(GObject*, GAsyncResult* result, gpointer self);
  static void OnPortalAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void OnPortalVanished(GDBusConnection*, const gchar*, gpointer self);
  static void OnSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* params, gpointer self);
  void Read(bool oldInterface);
  void Apply(std::optional<std::uint32_t> scheme);

  GCancellable* cancel_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0, subscription_ = 0;
  // GTK's own prefer-dark setting, from before the portal's value was applied.
  bool ownPreferDark_ = false;
  std::optional<std::uint32_t> portalScheme_;
};

}  // namespace sitebox::forms
