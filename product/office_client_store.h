// What a client product keeps in the user's data folder
// (TKel::GetUserDataDir: the product id's folder), so that it finds its
// serving PC again at every start:
//   office-role        the answer to the first start's question, when
//                      Config.ini fixes no part;
//   office-server.ini  the serving PC's address and name, the device's id
//                      and name, and the pin: the fingerprint of the
//                      certificate it showed at pairing. Nothing secret, so
//                      a plain file (0644);
//   office-device-key  the device key, the one secret, 0600, only where no
//                      secret store runs on the desktop (the window keeps it
//                      in the desktop's secret store otherwise).
// Every file is written to a temporary name, synced and renamed, so a start
// killed half-way leaves the old file or the new one, never a torn pin.
#pragma once

#include <optional>
#include <string>

#include "office_client.h"

namespace sitebox {

inline constexpr char kOfficeRoleFile[] = "office-role";
inline constexpr char kOfficeServerFile[] = "office-server.ini";
inline constexpr char kOfficeKeyFile[] = "office-device-key";

// The first start's answer in `dir`: kServe, kClient or kAsk when none is
// kept (or the file holds something else).
OfficeRole LoadOfficeChoice(const std::string& dir);
// Keeps `role` (kServe or kClient). Raises "Cannot create file \"%s\". %s".
void SaveOfficeChoice(const std::string& dir, OfficeRole role);

struct OfficePairing {
  OfficeAddress address;
  std::string serverName;   // the serving product's title, as announced
  std::string fingerprint;  // the pin, as CertificateFingerprint writes it
  std::string deviceId;     // the id the server gave this device
  std::string deviceName;   // the name given at pairing
  friend bool operator==(const OfficePairing&, const OfficePairing&) = default;
};

// The pairing kept in `dir`; nullopt without one, or when the file does not
// hold a usable address and pin (a damaged file pairs again rather than
// trusting a half of it).
std::optional<OfficePairing> LoadOfficePairing(const std::string& dir);
// Raises "Cannot create file \"%s\". %s".
void SaveOfficePairing(const std::string& dir, const OfficePairing& pairing);
// Removes the pairing and the key file: the device is paired anew.
void ForgetOfficePairing(const std::string& dir);

// The device key in its 0600 file; nullopt without one. A file that anyone
// but its owner may read is not trusted to have stayed secret and is not
// used.
std::optional<std::string> LoadDeviceKeyFile(const std::string& dir);
// Writes the key into its file, created 0600. Raises "Cannot create file
// \"%s\". %s".
void SaveDeviceKeyFile(const std::string& dir, const std::string& key);
void RemoveDeviceKeyFile(const std::string& dir);

}  // namespace sitebox
