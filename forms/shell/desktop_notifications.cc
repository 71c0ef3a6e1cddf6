/*
 * Tracks notifications by local handles across asynchronous D-Bus calls. Show stores an entry and
 * sends it, or queues it until the bus arrives. The reply to Send brings the service's id, by
 * which later signals find their entry. Until then the id is 0, and Close can only leave a mark
 * for the reply to act on. An entry leaves the map when it is closed, when sending fails or when
 * the service reports its end. Pending callbacks hold a plain pointer to the object, so the
 * destructor cancels them first.
 */
#include "desktop_notifications.h"

#include <cstring>
#include <utility>

#include "gui_guard.h"
#include "shell/status_notifier.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// The picture in the form the desktop notification service takes as its
// "image-data" hint: width, height, row stride, alpha, bits per sample,
// channels, the RGB(A) bytes.
GVariant* ImageData(GdkPixbuf* icon) {
  if (icon == nullptr) return nullptr;
  // Gives a copy with four channels whatever the icon had, which the fixed TRUE, 8 and 4 in the
  // tuple below depend on.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
  const int w = gdk_pixbuf_get_width(rgba);
  const int h = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  // The last row may be shorter than the stride.
  const gsize size = static_cast<gsize>(stride) * (h - 1) + static_cast<gsize>(w) * 4;
  // A 16 by 16 picture with a stride of 64 gives 64 * 15 + 16 * 4 = 1024 bytes. They are copied
  // into the variant, so the pixbuf can be released afterwards.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(rgba),
                                              size, sizeof(guchar));
  // Sinking the floating reference makes it an owned one. Send can then put the same variant into
  // the hints of many notifications; a floating one would be used up by the first.
  GVariant* image =
      g_variant_ref_sink(g_variant_new("(iiibii@ay)", w, h, stride, TRUE, 8, 4, bytes));
  g_object_unref(rgba);
  return image;
}

}  // namespace

TDesktopNotifications::TDesktopNotifications(std::string appName, GdkPixbuf* icon)
    : appName_(std::move(appName)), image_(ImageData(icon)) {
  // This leaves cancel_ null, by which Show knows that nothing can be shown.
  if (!SessionBusConfigured()) return;
  cancel_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, cancel_, Guard<OnBusAcquired>, this);
}

TDesktopNotifications::~TDesktopNotifications() {
  if (cancel_ != nullptr) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (bus_ != nullptr) {
    // The site's notifications go with the product: a click on one could
    // bring back nothing.
    for (const auto& [handle, n] : shown_) {
      if (n.id == 0) continue;
      // Sent without cancel_, which is cancelled by now and would stop the call, and without a
      // callback, as no object will be left to receive it.
      g_dbus_connection_call(bus_, kService, kPath, kService, "CloseNotification",
                             g_variant_new("(u)", n.id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                             -1, nullptr, nullptr, nullptr);
    }
    // The calls above are only queued; this waits until they are written out, since the process
    // may end soon after.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  if (image_ != nullptr) g_variant_unref(image_);
}

void TDesktopNotifications::OnBusAcquired(GObject*, GAsyncResult* result, gpointer data) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (bus == nullptr) return;
  auto* self = static_cast<TDesktopNotifications*>(data);
  self->bus_ = bus;
  // ActionInvoked, ActivationToken and NotificationClosed; each names the
  // notification by the id the service gave it, which only ours match.
  self->subscription_ =
      g_dbus_connection_signal_subscribe(bus, nullptr, kService, nullptr, kPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, Guard<OnSignal>, self, nullptr);
  // These go out in the order of their Show calls. bus_ is already set, so later ones no longer
  // join the queue.
  const std::vector<std::uint64_t> waiting = std::move(self->waiting_);
  for (std::uint64_t handle : waiting) self->Send(handle);
}

std::uint64_t TDesktopNotifications::Show(const std::string& title, const std::string& body,
                                          Events events) {
  // Without a session bus there is no one to show it.
  if (cancel_ == nullptr) return 0;
  // Handles start at 1, which leaves 0 free to mean that nothing was shown.
  const std::uint64_t handle = next_++;
  shown_[handle] = Shown{.id = 0,
                         .title = title,
                         .body = body,
                         .events = std::move(events),
                         .token = {},
                         .closeWhenKnown = false};
  if (bus_ != nullptr) {
    Send(handle);
  } else {
    waiting_.push_back(handle);
  }
  return handle;
}

// Hands a stored entry to the service. The reply comes after this method has returned, so it gets
// the handle and looks the entry up again instead of keeping an iterator.
void TDesktopNotifications::Send(std::uint64_t handle) {
  const auto it = shown_.find(handle);
  if (it == shown_.end()) return;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The default action is what a click on the notification's body does.
  g_variant_builder_add(&actions, "s", "default");
  // Actions are listed in pairs of key and label; this is the label for "default".
  g_variant_builder_add(&actions, "s", "");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (image_ != nullptr) g_variant_builder_add(&hints, "{sv}", "image-data", image_);
  struct Pending {
    TDesktopNotifications* self;
    std::uint64_t handle;
  };
  // The 0 says that no earlier notification is replaced, and the -1 before the reply type leaves
  // the display time to the service. Unlike the closing calls, this one lets the bus start the
  // service.
  g_dbus_connection_call(
      bus_, kService, kPath, kService, "Notify",
      g_variant_new("(susss@as@a{sv}i)", appName_.c_str(), 0u, "", it->second.title.c_str(),
                    it->second.body.c_str(), g_variant_builder_end(&actions),
                    g_variant_builder_end(&hints), -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
      Guard<[](GObject* source, GAsyncResult* result, gpointer data) {
        const Pending p = *static_cast<Pending*>(data);
        delete static_cast<Pending*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          // Cancelled with the product, or no service on this desktop: the
          // notification is not shown, as a browser without one would not.
          const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
          if (!cancelled) Trace("notification-failed", error->message);
          g_clear_error(&error);
          // After a cancel the object may be gone, so `self` is used only for other errors. The
          // entry goes without either of its events being called.
          if (!cancelled) p.self->shown_.erase(p.handle);
          return;
        }
        std::uint32_t id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        const auto it = p.self->shown_.find(p.handle);
        if (it == p.self->shown_.end()) return;
        it->second.id = id;
        Trace("notification-shown", std::to_string(id));
        // Close was asked for while the id was still unknown; called again, it now finds the id.
        // It erases the entry, so `it` must not be used after this.
        if (it->second.closeWhenKnown) p.self->Close(p.handle);
      }>,
      new Pending{this, handle});
}

void TDesktopNotifications::Close(std::uint64_t handle) {
  const auto it = shown_.find(handle);
  if (it == shown_.end()) return;
  if (it->second.id == 0) {
    // Not on the desktop yet (or never will be): it goes as soon as it is.
    it->second.closeWhenKnown = true;
    return;
  }
  g_dbus_connection_call(bus_, kService, kPath, kService, "CloseNotification",
                         g_variant_new("(u)", it->second.id), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
  // With the entry gone, the service's NotificationClosed finds no match, so `closed` is not
  // called for an end requested here.
  shown_.erase(it);
}

// Searches the whole map, which is keyed by handle. An id of 0 matches nothing; otherwise it would
// find an entry that still waits for its reply.
std::map<std::uint64_t, TDesktopNotifications::Shown>::iterator TDesktopNotifications::ById(
    std::uint32_t id) {
  for (auto it = shown_.begin(); it != shown_.end(); ++it) {
    if (it->second.id == id && id != 0) return it;
  }
  return shown_.end();
}

void TDesktopNotifications::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* name, GVariant* params, gpointer data) {
  auto* self = static_cast<TDesktopNotifications*>(data);
  std::uint32_t id = 0;
  if (std::strcmp(name, "ActivationToken") == 0 &&
      g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    const gchar* token = nullptr;
    g_variant_get(params, "(u&s)", &id, &token);
    // The service sends the token ahead of ActionInvoked, so it is kept in the entry for the click
    // to pass on.
    if (auto it = self->ById(id); it != self->shown_.end()) it->second.token = token;
  } else if (std::strcmp(name, "ActionInvoked") == 0 &&
             g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(params, "(u&s)", &id, &action);
    const auto it = self->ById(id);
    if (it == self->shown_.end() || std::strcmp(action, "default") != 0) return;
    Trace("notification-clicked", std::to_string(id));
    // A copy: what the click does may close this notification.
    const Events events = it->second.events;
    const std::string token = it->second.token;
    if (events.clicked) events.clicked(token);
  } else if (std::strcmp(name, "NotificationClosed") == 0 &&
             g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(params, "(uu)", &id, nullptr);
    const auto it = self->ById(id);
    if (it == self->shown_.end()) return;
    const Events events = it->second.events;
    // Erased before the handler runs, with its events copied out first: a Close on this handle
    // from inside it then finds nothing, and a Show works on a settled map.
    self->shown_.erase(it);
    if (events.closed) events.closed();
  }
}

}  // namespace sitebox::forms
