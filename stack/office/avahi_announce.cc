#include "avahi_announce.h"

#include <gio/gio.h>

namespace sitebox {

namespace {

constexpr const char* kAvahi = "org.freedesktop.Avahi";
// A daemon that does not answer within this time is taken for none: the
// start-up does not wait on the network's services.
constexpr int kCallLimitMs = 2000;

GVariant* Call(GDBusConnection* bus, const char* path, const char* iface, const char* method,
               GVariant* args, const char* reply, std::string& problem) {
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(
      bus, kAvahi, path, iface, method, args, reply ? G_VARIANT_TYPE(reply) : nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallLimitMs, nullptr, &error);
  if (result == nullptr) {
    problem = error != nullptr ? error->message : "no answer";
    if (error != nullptr) g_error_free(error);
  }
  return result;
}

GVariant* TxtRecords(const std::vector<std::string>& txt) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("aay"));
  for (const std::string& t : txt) {
    g_variant_builder_add_value(
        &b, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, t.data(), t.size(), 1));
  }
  return g_variant_builder_end(&b);
}

}  // namespace

AvahiAnnouncement::~AvahiAnnouncement() {
  Free();
  if (bus_ != nullptr) g_object_unref(static_cast<GDBusConnection*>(bus_));
}

void AvahiAnnouncement::Free() {
  if (bus_ == nullptr || group_.empty()) return;
  std::string ignored;
  if (GVariant* r = Call(static_cast<GDBusConnection*>(bus_), group_.c_str(),
                         "org.freedesktop.Avahi.EntryGroup", "Free", nullptr, nullptr, ignored)) {
    g_variant_unref(r);
  }
  group_.clear();
}

bool AvahiAnnouncement::Publish(const AvahiService& service) {
  problem_.clear();
  Free();
  if (bus_ == nullptr) {
    GError* error = nullptr;
    // A connection of our own: the entry group lives as long as it does,
    // and no other part of the process shares its fate.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    GDBusConnection* bus =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) {
      problem_ = error != nullptr ? error->message : "no system bus";
      if (error != nullptr) g_error_free(error);
      return false;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    bus_ = bus;
  }
  auto* bus = static_cast<GDBusConnection*>(bus_);
  GVariant* made =
      Call(bus, "/", "org.freedesktop.Avahi.Server", "EntryGroupNew", nullptr, "(o)", problem_);
  if (made == nullptr) return false;
  const gchar* path = nullptr;
  g_variant_get(made, "(&o)", &path);
  group_ = path;
  g_variant_unref(made);
  // Another service of the network may have the same title (two shops'
  // products, or this one's earlier run not yet gone): Avahi refuses the
  // name, and the next free one is taken, as Avahi's own tools do.
  for (int attempt = 1; attempt <= 10; ++attempt) {
    const std::string name =
        attempt == 1 ? service.name : service.name + " (" + std::to_string(attempt) + ")";
    GVariant* added =
        Call(bus, group_.c_str(), "org.freedesktop.Avahi.EntryGroup", "AddService",
             g_variant_new("(iiussssq@aay)", -1, -1, 0u, name.c_str(), service.type.c_str(), "", "",
                           static_cast<guint16>(service.port), TxtRecords(service.txt)),
             nullptr, problem_);
    if (added == nullptr) {
      if (problem_.find("ollision") != std::string::npos) continue;
      Free();
      return false;
    }
    g_variant_unref(added);
    GVariant* committed = Call(bus, group_.c_str(), "org.freedesktop.Avahi.EntryGroup", "Commit",
                               nullptr, nullptr, problem_);
    if (committed == nullptr) {
      Free();
      return false;
    }
    g_variant_unref(committed);
    return true;
  }
  Free();
  return false;
}

}  // namespace sitebox
