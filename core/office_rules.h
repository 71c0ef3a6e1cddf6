// The serving product's rules for an office: the web server's lines that
// serve the site over HTTPS to paired devices only, the pairing code and its
// lock-out, the list of paired devices as it is kept on disk, and the small
// HTTP requests the pairing service reads from the web server. The wire
// words both sides agree on are in office_protocol.h; the service that runs
// these rules is stack/office.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site_access.h"

namespace sitebox {

// The folder of the user's data (the product id's) that holds the office's
// certificate, its key and the paired devices; it moves with the user's data.
inline constexpr std::string_view kOfficeFolder = "office";

// True when Config.ini's `ip` and `officerole` make this PC the office's
// server: `ip` is not the loopback address alone and the role is not
// kOfficeClient. Serving every address now always means serving paired
// devices over HTTPS; the site is never open to the network.
bool ServesOffice(std::string_view ip, std::string_view role);

// What the web server's office lines are made from.
struct OfficeSite {
  int webPort = 0;     // the plain port: the own window over loopback
  int officePort = 0;  // HTTPS on the network
  std::string certFile, keyFile;
  std::string deviceMap;   // the RewriteMap txt file: key hash -> id,name
  std::string pairSocket;  // the pairing service's Unix socket
  std::string seenLog;     // one line per paired device's request
  std::string siteDir;     // the site's folder (for phpMyAdmin's rule)
  SiteGuard networkGuard;  // the machine's names; origins checked as Config.ini says
};

// Lines of the plain port's server, before its access lines (SiteAccessLines
// for the loopback address alone): a request that came in on another of the
// machine's addresses is sent on to HTTPS at the office port, the path kept,
// and nothing of the site is served to it.
std::vector<std::string> OfficeRedirectLines(const OfficeSite& site);

// The modules the office needs beyond the site's, each with its file below
// the server root, in load order (tools/make-product carries them).
struct OfficeModule {
  std::string name, file;
};
const std::vector<OfficeModule>& OfficeModules();

// The lines after the main server's: Listen on the office port and its
// virtual host with TLS, the host and origin checks for HTTPS, the pairing
// service behind /.sitebox-pair/, the device check (403 with the pairing
// page for every other request without a valid device key), the device's
// server variables and the log of the devices seen, and phpMyAdmin refused.
std::vector<std::string> OfficeVirtualHostLines(const OfficeSite& site);

// ---- Devices ------------------------------------------------------------

struct OfficeDevice {
  std::string id;             // 16 hexadecimal digits, given at pairing
  std::string keyHash;        // SHA-1 of the device key, hexadecimal: the key itself is never kept
  std::string name;           // given at pairing
  std::string address;        // where it paired from or was last seen
  std::int64_t paired = 0;    // seconds since the epoch
  std::int64_t lastSeen = 0;  // 0: not since pairing
};

// The devices file: one device a line, fields separated by tabs, the name
// percent-encoded. Lines that cannot be read are left out.
std::string DevicesText(const std::vector<OfficeDevice>& devices);
std::vector<OfficeDevice> ParseDevices(std::string_view text);
// The web server's map: "HASH ID,NAME" a line, the name percent-encoded
// (mod_rewrite's unescape turns it back).
std::string DeviceMapText(const std::vector<OfficeDevice>& devices);
// A device's name as given at pairing, made safe to keep and show: control
// characters dropped, blanks folded, at most 60 characters (UTF-8 kept
// whole); "设备" when nothing is left.
std::string CleanDeviceName(std::string_view name);
// Percent-encoding of every byte but letters, digits and "-._~".
std::string PercentEncode(std::string_view text);
// Applies the seen log's lines ("ID ADDRESS EPOCH") to `devices`; true when
// any changed.
bool ApplySeenLog(std::string_view log, std::vector<OfficeDevice>& devices);

// ---- The pairing code ---------------------------------------------------

// How long a code is valid, and the lock-out: an address that gave
// kPairFailLimit wrong codes within kPairFailWindow is refused, right code
// or not, for kPairLockout from its last wrong one. Each wrong answer also
// waits kPairWrongDelay per wrong try in the window before it is sent. A
// code that kPairCodeGuesses wrong tries in all (from any address) were made
// against is withdrawn: a network where one can take many addresses must not
// guess it either.
inline constexpr std::int64_t kPairCodeLifetime = 600;
inline constexpr int kPairFailLimit = 5;
inline constexpr std::int64_t kPairFailWindow = 60;
inline constexpr std::int64_t kPairLockout = 60;
inline constexpr int kPairWrongDelayMs = 200;
inline constexpr int kPairCodeGuesses = 50;
inline constexpr std::size_t kPairCodeDigits = 6;

enum class PairVerdict { kPaired, kWrong, kLockedOut };

struct PairAnswer {
  PairVerdict verdict = PairVerdict::kWrong;
  std::int64_t retryAfter = 0;  // seconds, with kLockedOut
  int delayMs = 0;              // how long to hold a wrong answer back
};

class PairingGate {
 public:
  // A new code (kPairCodeDigits digits from `random`, which must be
  // uniform), valid from `now` for kPairCodeLifetime; it replaces the
  // earlier one.
  void SetCode(std::string code, std::int64_t now);
  void Withdraw() { code_.clear(); }
  // The code in force, or empty once it expired, was used or withdrawn.
  std::string Code(std::int64_t now) const;
  std::int64_t ExpiresAt() const { return expires_; }
  // One try from `address`. The right code while the address is not locked
  // out pairs and is used up.
  PairAnswer Try(const std::string& address, std::string_view code, std::int64_t now);

 private:
  std::string code_;
  std::int64_t expires_ = 0;
  int guesses_ = 0;
  struct Record {
    std::vector<std::int64_t> fails;
    std::int64_t lockedUntil = 0;
  };
  std::map<std::string, Record> byAddress_;
};

// Turns random bytes into a code of kPairCodeDigits decimal digits without
// bias; empty when `bytes` ran out first (ask again with more).
std::string CodeFromRandom(std::string_view bytes);

// ---- The pairing service's requests -------------------------------------

struct PairRequest {
  std::string method, path;                    // path without the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};
// The longest request the service reads: a form of two short fields.
inline constexpr std::size_t kPairRequestLimit = 16384;
enum class ParseState { kNeedMore, kDone, kBad };
// Reads one HTTP/1.x request from the start of `text` as the web server's
// proxy sends it (Content-Length bodies only).
ParseState ParsePairRequest(std::string_view text, PairRequest& out);
// A field of an application/x-www-form-urlencoded body, decoded; nullopt
// when missing.
std::optional<std::string> FormField(std::string_view body, std::string_view name);
// JSON string quoting, for the API's answers.
std::string JsonString(std::string_view text);
// The pairing page: `title` the product's, `message` what went wrong (empty
// for none), every text escaped for HTML.
std::string PairPageHtml(std::string_view title, std::string_view message);

// SHA-1 (FIPS 180-4) of `data` as 40 lower-case hexadecimal digits: the web
// server's own hash (ap_expr's sha1), which its device check uses.
std::string Sha1Hex(std::string_view data);

}  // namespace sitebox
