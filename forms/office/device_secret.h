// Where a client keeps its device key, the one secret of its pairing: in the
// desktop's secret store (the Secret Service: GNOME Keyring, KWallet) where
// one runs on the session bus, and only where none runs in a 0600 file of
// the user's data (product/office_client_store.h). libsecret is loaded with
// WebKitGTK anyway, so it costs the window module nothing.
#pragma once

#include <optional>
#include <string>

namespace sitebox::forms {

// Where the key of this run is kept.
enum class KeyPlace { kSecretStore, kFile };

// A secret store answers on the session bus (its name is owned, or the bus
// can start it). SITEBOX_OFFICE_KEY_STORE=file makes it "none" (tests).
KeyPlace DeviceKeyPlace();

// The device key for `appid`'s pairing with `server` ("HOST:PORT"), from
// the place in use; nullopt without one.
std::optional<std::string> LoadDeviceKey(const std::string& dataDir, const std::string& appid,
                                         const std::string& server);
// Keeps the key, in the secret store where one runs (the key file then goes,
// should an earlier run have left one), else in the key file. Raises with
// the reason when neither takes it.
KeyPlace SaveDeviceKey(const std::string& dataDir, const std::string& appid,
                       const std::string& server, const std::string& key);
// Removes the key from both places.
void ForgetDeviceKey(const std::string& dataDir, const std::string& appid);

}  // namespace sitebox::forms
