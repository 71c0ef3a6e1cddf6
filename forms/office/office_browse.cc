/*
 * Keeps a live list of the product's servers by talking to Avahi over the system bus, without
 * blocking on Avahi's answers. The constructor subscribes to the browser's signals and asks for a
 * browser; an ItemNew signal leads to Resolve, whose answer OnResolved checks and adds to
 * servers_, and an ItemRemove signal takes the entry out again. Both ends call changed_. The
 * pending calls share cancel_, which lets the object go away while answers are still due.
 */
#include "office/office_browse.h"

#include "gui_guard.h"
#include "office_protocol.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

constexpr char kAvahi[] = "org.freedesktop.Avahi";
constexpr char kServer[] = "org.freedesktop.Avahi.Server";
constexpr char kBrowser[] = "org.freedesktop.Avahi.ServiceBrowser";
// Avahi's "any interface" and IPv4: an office's PCs find each other by
// IPv4, and one row per service is what the user wants to choose from (the
// IPv6 twin of each would list every server twice).
constexpr int kAnyInterface = -1;
constexpr int kProtocolInet = 0;

}  // namespace

TOfficeBrowser::TOfficeBrowser(std::string appid, std::function<void()> changed)
    : appid_(std::move(appid)), changed_(std::move(changed)) {
  // Made before the bus is tried, since the destructor cancels and releases it even when there is
  // no bus.
  cancel_ = g_cancellable_new();
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (bus_ == nullptr) {
    Trace("office-browse", std::string("no system bus: ") + error->message);
    g_error_free(error);
    return;
  }
  // The browser's signals are taken from before it exists: Avahi may report
  // the services it knows at once, before the call that made it returns.
  subscription_ =
      g_dbus_connection_signal_subscribe(bus_, kAvahi, kBrowser, nullptr, nullptr, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, Guard<OnSignal>, this, nullptr);
  // The subscription names no object path, as the browser's path is known only from this call's
  // reply. OnBrowserMade gets that path, or an error after at most five seconds.
  g_dbus_connection_call(bus_, kAvahi, "/", kServer, "ServiceBrowserNew",
                         g_variant_new("(iissu)", kAnyInterface, kProtocolInet,
                                       std::string(kOfficeServiceType).c_str(), "", 0u),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancel_,
                         Guard<OnBrowserMade>, this);
}

TOfficeBrowser::~TOfficeBrowser() {
  // Calls still under way end with a cancelled error, and their callbacks return on it without
  // touching this object.
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (bus_ == nullptr) return;
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  // Avahi frees a client's browsers when the client leaves the bus too; the
  // bus connection is the process's, so this one is freed now.
  if (!browserPath_.empty()) {
    g_dbus_connection_call(bus_, kAvahi, browserPath_.c_str(), kBrowser, "Free", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr, nullptr);
  }
  g_object_unref(bus_);
}

void TOfficeBrowser::OnBrowserMade(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // Cancelled: the browser object is gone already.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      Trace("office-browse", std::string("no Avahi: ") + error->message);
    }
    g_error_free(error);
    return;
  }
  // data is used only after the error check, because a cancelled call may report back when the
  // object is already gone.
  auto* self = static_cast<TOfficeBrowser*>(data);
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  self->browserPath_ = path;
  g_variant_unref(reply);
  Trace("office-browse", "browsing");
}

void TOfficeBrowser::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* member, GVariant* parameters, gpointer data) {
  auto* self = static_cast<TOfficeBrowser*>(data);
  const std::string what = member;
  if (what != "ItemNew" && what != "ItemRemove") return;
  // g_variant_get needs a value of the matching type, so other shapes are dropped first.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(iisssu)"))) return;
  gint32 interface = 0, protocol = 0;
  const gchar *name = nullptr, *type = nullptr, *domain = nullptr;
  guint32 flags = 0;
  g_variant_get(parameters, "(ii&s&s&su)", &interface, &protocol, &name, &type, &domain, &flags);
  if (std::string_view(type) != kOfficeServiceType) return;
  // ItemNew carries no address, so the service is listed only when OnResolved has its address and
  // TXT record.
  if (what == "ItemNew") {
    self->Resolve(interface, protocol, name, type, domain);
    return;
  }
  std::erase_if(self->servers_, [&](const FoundServer& s) {
    return s.name == name && s.interface == interface && s.protocol == protocol;
  });
  Trace("office-server-gone", name);
  // Runs even when nothing was erased, as for a service OnResolved had ignored, so the callback
  // must cope with an unchanged list.
  if (self->changed_) self->changed_();
}

void TOfficeBrowser::Resolve(int interface, int protocol, const std::string& name,
                             const std::string& type, const std::string& domain) {
  // Several of these can be under way at once, so servers_ follows the order of the answers, not
  // of the announcements.
  g_dbus_connection_call(bus_, kAvahi, "/", kServer, "ResolveService",
                         g_variant_new("(iisssiu)", interface, protocol, name.c_str(), type.c_str(),
                                       domain.c_str(), kProtocolInet, 0u),
                         G_VARIANT_TYPE("(iissssisqaayu)"), G_DBUS_CALL_FLAGS_NONE, 10000, cancel_,
                         Guard<OnResolved>, this);
}

void TOfficeBrowser::OnResolved(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      Trace("office-resolve-failed", error->message);
    }
    g_error_free(error);
    return;
  }
  auto* self = static_cast<TOfficeBrowser*>(data);
  gint32 interface = 0, protocol = 0, aprotocol = 0;
  const gchar *name = nullptr, *type = nullptr, *domain = nullptr, *host = nullptr,
              *address = nullptr;
  guint16 port = 0;
  GVariantIter* txtIter = nullptr;
  guint32 flags = 0;
  g_variant_get(reply, "(ii&s&s&s&si&sqaayu)", &interface, &protocol, &name, &type, &domain, &host,
                &aprotocol, &address, &port, &txtIter, &flags);
  std::vector<std::string> txt;
  GVariant* entry = nullptr;
  while ((entry = g_variant_iter_next_value(txtIter)) != nullptr) {
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(entry, &size, 1));
    // The entries are bytes without a closing zero, hence the size. An empty one can come back as
    // a null pointer, which std::string must not be given.
    txt.emplace_back(bytes != nullptr ? bytes : "", size);
    g_variant_unref(entry);
  }
  g_variant_iter_free(txtIter);
  FoundServer found;
  // The strings read with "&" belong to the reply, so they are copied or parsed before it is
  // released; the trace below uses found.name for that reason.
  found.name = name;
  found.hostName = host;
  found.interface = interface;
  found.protocol = protocol;
  const std::optional<OfficeAddress> parsed = ParseOfficeAddress(address);
  const bool ours = OfficeServiceMatches(txt, self->appid_) && parsed && port != 0;
  g_variant_unref(reply);
  if (!ours) {
    Trace("office-server-ignored", found.name);
    return;
  }
  // The host comes from the resolved address, the port from the reply's own field.
  found.address = {parsed->host, port};
  // A service resolved again replaces its old entry, so it is listed once, now at the end.
  std::erase_if(self->servers_, [&](const FoundServer& s) {
    return s.name == found.name && s.interface == found.interface && s.protocol == found.protocol;
  });
  Trace("office-server-found", found.name + " " + OfficeAddressText(found.address));
  self->servers_.push_back(std::move(found));
  if (self->changed_) self->changed_();
}

}  // namespace sitebox::forms
