// The product's own settings files: the built-in Config.ini, the defaults of
// Brand.ini, the flag rule and the Browser.ini substitutions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sitebox {

// The built-in name of the product; also SERVER_APPNAME for every PHP script.
inline constexpr std::string_view kBuiltinTitle = "PHP服务器";
// Handed to the servers as SERVER_FILEVERSION.
inline constexpr std::string_view kFileVersion = "8.00";

// The built-in Config.ini: seven lines, no break after the last one. Its web
// server port is one that every user may open (ports below 1024 are root's
// alone), so the site has the same address whoever starts the product, and
// one that other programs of a desktop rarely take.
inline constexpr std::string_view kBuiltinConfigIni =
    "[INI]\nfullscreen=0\ntitle=PHP服务器\nport=8765\nip=127.0.0.1\n"
    "copyfilestoharddisk=0\nbrand=0";

inline constexpr std::string_view kIniSection = "INI";

// The updates' keys of Config.ini (core/update_feed.h): the product's own
// version, the feed's address and the author's public key (base64 of the 32
// Ed25519 bytes). The built-in Config.ini has none: a product without a feed
// and a key offers no updates.
inline constexpr std::string_view kVersionKey = "version";
inline constexpr std::string_view kUpdateFeedKey = "updatefeed";
inline constexpr std::string_view kUpdateKeyKey = "updatekey";
inline constexpr std::string_view kDefaultProductVersion = "1.0";
// Config.ini's `version` in `configText`, trimmed; "1.0" when missing or empty.
std::string ProductVersion(std::string_view configText);
inline constexpr std::string_view kLoopback = "127.0.0.1";

// The seventeen keys Brand.ini gets at every start, in the order written.
const std::vector<std::pair<std::string, std::string>>& BrandDefaults();

// A flag is on unless its (trimmed, unquoted) value is exactly "0"; so a
// missing flag is on.
inline bool IsFlagOn(std::string_view value) {
  return value != "0";
}

// Every occurrence of `from`, in any letter case, replaced by `to`.
std::string ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view to);

// Browser.ini's BrowserPath: "{bin}" becomes the bin folder (no trailing slash).
std::string SubstituteBrowserPath(std::string_view path, std::string_view binDir);
// Browser.ini's Parameters: "{bin}" first, then "{url}" becomes
// "http://127.0.0.1:PORT" followed by `urlPath` (the path that hands the
// browser the site's key, or nothing).
std::string SubstituteBrowserParams(std::string_view params, std::string_view binDir,
                                    int apachePort, std::string_view urlPath = {});

std::string LocalUrl(int port);

}  // namespace sitebox
