/*
 * Keeps, finds and removes a product's device key, in the desktop's secret store or in a key file.
 * DeviceKeyPlace decides between the two, and loading, saving and forgetting ask it first. Loading
 * falls back to the file when the store has no key, whereas saving never does: a store that
 * refuses the key raises an error.
 */
#include "office/device_secret.h"

#include <libsecret/secret.h>

#include <cstdlib>
#include <stdexcept>

#include "office_client_store.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

// One item per product: a product pairs with one serving PC, and pairing
// with another replaces the key. The server is kept beside it so that the
// desktop's key manager shows what the item is for.
const SecretSchema* Schema() {
  // SECRET_SCHEMA_NONE makes the schema name part of the match, so under a changed name the items
  // already stored would not be found. The entry with a null name ends the attribute list.
  static const SecretSchema schema = {"org.sitebox.OfficeDeviceKey",
                                      SECRET_SCHEMA_NONE,
                                      {{"appid", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

bool BusHasService() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  bool found = false;
  // A service that is not running but that the bus can start counts too, hence the second list. A
  // call that fails or takes over two seconds counts as not naming the service.
  for (const char* method : {"ListNames", "ListActivatableNames"}) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) continue;
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    const gchar* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name)) {
      if (g_strcmp0(name, "org.freedesktop.secrets") == 0) found = true;
    }
    g_variant_iter_free(names);
    g_variant_unref(reply);
    if (found) break;
  }
  g_object_unref(bus);
  return found;
}

}  // namespace

KeyPlace DeviceKeyPlace() {
  const char* forced = std::getenv("SITEBOX_OFFICE_KEY_STORE");
  if (forced != nullptr && g_strcmp0(forced, "file") == 0) return KeyPlace::kFile;
  // The bus is asked once per run, so a store that comes up later does not move the key's place
  // midway. The variable above is read on each call.
  static const KeyPlace place = BusHasService() ? KeyPlace::kSecretStore : KeyPlace::kFile;
  return place;
}

std::optional<std::string> LoadDeviceKey(const std::string& dataDir, const std::string& appid,
                                         const std::string& server) {
  if (DeviceKeyPlace() == KeyPlace::kSecretStore) {
    GError* error = nullptr;
    // Both attributes must match here, while the fallback file is found by the data directory
    // alone. A null key without an error means there is no such item.
    gchar* key = secret_password_lookup_sync(Schema(), nullptr, &error, "appid", appid.c_str(),
                                             "server", server.c_str(), nullptr);
    if (key != nullptr) {
      std::string out = key;
      secret_password_free(key);
      return out;
    }
    if (error != nullptr) {
      Trace("office-secret-store", error->message);
      g_error_free(error);
    }
    // A key kept in the file before the desktop had its store still pairs.
  }
  return LoadDeviceKeyFile(dataDir);
}

KeyPlace SaveDeviceKey(const std::string& dataDir, const std::string& appid,
                       const std::string& server, const std::string& key) {
  if (DeviceKeyPlace() == KeyPlace::kSecretStore) {
    GError* error = nullptr;
    // Cleared by appid alone, because "server" tells items apart: pairing with server A and then
    // with B would otherwise leave A's key beside B's.
    secret_password_clear_sync(Schema(), nullptr, nullptr, "appid", appid.c_str(), nullptr);
    const std::string label = "Sitebox " + appid + " (" + server + ")";
    if (secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), key.c_str(),
                                   nullptr, &error, "appid", appid.c_str(), "server",
                                   server.c_str(), nullptr)) {
      // Removed only once the store has taken the key, so a failed save leaves the file as it was.
      RemoveDeviceKeyFile(dataDir);
      Trace("office-key-kept", "secret-store");
      return KeyPlace::kSecretStore;
    }
    // A locked store whose unlocking the user declined: the key cannot be
    // kept there, and the user is told rather than the key written in a
    // file behind their back.
    const std::string why = error != nullptr ? error->message : "unknown error";
    // why holds a copy of the message, so the error can be freed before the throw.
    g_clear_error(&error);
    throw std::runtime_error("The desktop's secret store did not keep the device key: " + why);
  }
  SaveDeviceKeyFile(dataDir, key);
  Trace("office-key-kept", "file");
  return KeyPlace::kFile;
}

void ForgetDeviceKey(const std::string& dataDir, const std::string& appid) {
  if (DeviceKeyPlace() == KeyPlace::kSecretStore) {
    secret_password_clear_sync(Schema(), nullptr, nullptr, "appid", appid.c_str(), nullptr);
  }
  RemoveDeviceKeyFile(dataDir);
}

}  // namespace sitebox::forms
