// TStatusNotifierItem: the product's icon where the desktop shows
// StatusNotifier items (KDE Plasma, GNOME with the AppIndicator extension,
// the Wayland sessions), which show no XEmbed icons.
//
// It exports an org.kde.StatusNotifierItem object on the session bus with
// the icon and the title as tooltip, and the tray menu (TrayMenu's model and
// actions) over com.canonical.dbusmenu, and registers the item with the
// org.kde.StatusNotifierWatcher whenever one is on the bus: at once, and
// again each time a watcher appears (a restarted panel). The host's
// Activate (a left click) goes through the same click filter as the XEmbed
// icon's left click; the host shows the menu itself and reports a chosen
// item with an Event "clicked", which runs the item's action.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tray_click.h"

namespace sitebox::forms {

// A session bus is there to ask (its address is known).
bool SessionBusConfigured();

class TStatusNotifierItem {
 public:
  struct Events {
    std::function<void()> onClick;                // a left click that passed the filter
    std::function<void()> onHeldBackClick;        // one the filter held back
    std::function<void(bool)> registeredChanged;  // a watcher took the item or went
  };
  // Nothing is shown until a watcher appears; without a session bus the item
  // never registers.
  TStatusNotifierItem(GdkPixbuf* icon, const std::string& tip, GMenuModel* menu,
                      GActionGroup* actions, Events events);
  ~TStatusNotifierItem();
  TStatusNotifierItem(const TStatusNotifierItem&) = delete;
  TStatusNotifierItem& operator=(const TStatusNotifierItem&) = delete;

  // True while a watcher has the item.
  bool Registered() const { return registered_; }
  // Clicks and menu choices do nothing while not active.
  void SetMouseActive(bool enabled) { mouseActive_ = enabled; }

  // What the host's Activate does; public for tests.
  void Activate();

 private:
  struct MenuEntry {
    int id = 0;
    bool separator = false;
    std::string label;
    std::string action;  // without the "tray." prefix
  };
  static void OnBusAcquired(GObject*, GAsyncResult* result, gpointer self);
  static void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer self);
  static void OnItemCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                         gpointer self);
  static GVariant* OnItemProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GError**, gpointer self);
  static void OnMenuCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                         gpointer self);
  static GVariant* OnMenuProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* name, GError**, gpointer self);
  static void OnActionsChanged(GActionGroup*, const gchar*, gpointer self);

  void Export();
  void Register();
  std::vector<MenuEntry> VisibleEntries() const;
  GVariant* EntryProperties(const MenuEntry& e) const;
  GVariant* Layout() const;
  void MenuChanged();

  GCancellable* cancel_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  GMenuModel* menu_ = nullptr;
  GActionGroup* actions_ = nullptr;
  Events events_;
  std::string tip_;
  GVariant* pixmaps_ = nullptr;  // a(iiay), ARGB in network order
  TrayClickFilter filter_;
  guint itemObject_ = 0, menuObject_ = 0, watch_ = 0;
  std::vector<gulong> actionHandlers_;
  std::uint32_t revision_ = 1;
  bool registered_ = false;
  bool mouseActive_ = true;
};

}  // namespace sitebox::forms
