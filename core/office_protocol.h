// What a serving product and its clients on the office's other PCs agree on:
// the Config.ini keys, the announcement on the network, the pairing
// addresses and answers, the device key's cookie and the certificate's
// fingerprint. Both sides of every version have to agree on these, so they
// live in one place.
#pragma once

#include <string>
#include <string_view>

namespace sitebox {

// Config.ini's choice of the PC's part in an office: kOfficeServe (this PC
// serves the site to the office's other devices), kOfficeClient (this PC
// uses the site of another PC and starts no servers). Missing or empty: with
// `ip` serving every address the user is asked at the first start and the
// answer is kept in the user's data; otherwise the PC serves itself alone,
// as a product always did.
inline constexpr std::string_view kOfficeRoleKey = "officerole";
inline constexpr std::string_view kOfficeServe = "server";
inline constexpr std::string_view kOfficeClient = "client";

// Config.ini's port of the site over HTTPS on the network; the next free
// one is taken when another program holds it.
inline constexpr std::string_view kOfficePortKey = "officeport";
inline constexpr int kDefaultOfficePort = 8766;

// The DNS-SD service a serving product announces through Avahi while it
// serves: its name is the product's title, its port the HTTPS port, and its
// TXT record holds kOfficeTxtAppId (Config.ini's product id, so a client
// lists only servers of its own product) and kOfficeTxtVersion.
inline constexpr std::string_view kOfficeServiceType = "_sitebox._tcp";
inline constexpr std::string_view kOfficeTxtAppId = "appid";
inline constexpr std::string_view kOfficeTxtVersion = "v";
inline constexpr std::string_view kOfficeProtocolVersion = "1";

// The pairing page for browsers (GET shows the form, POST of the form
// fields kPairCodeField and kPairNameField sets the device cookie and sends
// the browser on to "/"), and the same for a Sitebox client (POST of the
// same fields; the answer is JSON, see below). Both exist on HTTPS only.
inline constexpr std::string_view kPairPagePath = "/.sitebox-pair/";
inline constexpr std::string_view kPairApiPath = "/.sitebox-pair/api";
inline constexpr std::string_view kPairCodeField = "code";
inline constexpr std::string_view kPairNameField = "name";
// The API's answers: 200 with {"id":"…","key":"…","name":"…","title":"…"};
// 403 with {"error":"…"} for a wrong or expired code; 429 with
// {"error":"…","retry":SECONDS} while the address is locked out.

// Every request over the network without a valid device key gets status
// 403, the pairing page and this header with the value "required", so that
// a client can tell "not paired (or removed)" from a page of the site.
inline constexpr std::string_view kPairRequiredHeader = "X-Sitebox-Pair";

// The cookie that carries the device key to the serving product on HTTPS
// port `officePort`. Browsers send a host's cookies to all its ports, so the
// name holds the port, as the window's own key cookie does.
std::string DeviceKeyCookie(int officePort);

// The server variables every request of a paired device carries to the
// site's scripts: the device's id and the name given at pairing.
inline constexpr std::string_view kDeviceIdVariable = "SITEBOX_DEVICE_ID";
inline constexpr std::string_view kDeviceNameVariable = "SITEBOX_DEVICE_NAME";

// A certificate's fingerprint as both screens show it at pairing: SHA-256
// over its DER bytes, upper-case hexadecimal pairs joined by ':'.
std::string CertificateFingerprint(std::string_view der);

}  // namespace sitebox
