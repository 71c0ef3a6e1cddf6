// TDesktopNotifications: notifications shown by the desktop's notification
// service (org.freedesktop.Notifications on the session bus), each under the
// product's title and with its icon. A click on one ("default" action) and
// its end are reported to whoever showed it.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sitebox::forms {

class TDesktopNotifications {
 public:
  struct Events {
    // Clicked: with the activation token the service gave, "" when none.
    std::function<void(const std::string& token)> clicked;
    // Gone from the desktop: closed by the user, expired or replaced.
    std::function<void()> closed;
  };
  // `appName`: the product's title; `icon`: its picture. Without a session
  // bus nothing is shown.
  TDesktopNotifications(std::string appName, GdkPixbuf* icon);
  ~TDesktopNotifications();
  TDesktopNotifications(const TDesktopNotifications&) = delete;
  TDesktopNotifications& operator=(const TDesktopNotifications&) = delete;

  // Shows a notification; returns its handle here (not the service's id),
  // with which Close takes it away again.
  std::uint64_t Show(const std::string& title, const std::string& body, Events events);
  void Close(std::uint64_t handle);
  // The product's title, which a notification shows as its application.
  void SetAppName(std::string appName) { appName_ = std::move(appName); }

 private:
  struct Shown {
    std::uint32_t id = 0;  // the service's, once it has answered
    std::string title, body;
    Events events;
    std::string token;
    bool closeWhenKnown = false;
  };
  static void OnBusAcquired(GObject*, GAsyncResult* result, gpointer self);
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GVariant* params, gpointer self);
  void Send(std::uint64_t handle);
  std::map<std::uint64_t, Shown>::iterator ById(std::uint32_t id);

  GCancellable* cancel_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::string appName_;
  GVariant* image_ = nullptr;  // the "image-data" hint, (iiibiiay)
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Shown> shown_;
  std::vector<std::uint64_t> waiting_;  // shown before the bus was there
};

}  // namespace sitebox::forms
