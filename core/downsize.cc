/*
 * Holds the table of removable components, carries the user's ticks to the worker as command-line
 * flags and back, and works out what else changes once components are gone. Table rows, the array
 * of ticks and the flags share one order: index i stands for position i + 2. The library functions
 * are meant for a before-and-after comparison: LibrariesInUse is evaluated for both states and
 * LibrariesNoLongerNeeded takes the difference. DisableExtensionLines works on php.ini text alone
 * and leaves the test for missing files to its callback.
 */
#include "downsize.h"

#include <utility>

namespace sitebox {

namespace {

using Kind = DownSizeItem::Kind;

DownSizeItem Folder(std::string path) {
  return {Kind::kFolder, std::move(path), {}, {}};
}
DownSizeItem File(std::string path) {
  return {Kind::kFile, std::move(path), {}, {}};
}
DownSizeItem Ext(const std::string& name) {
  // `name` is relative to PHP's extension folder, while the resulting item's path is relative to
  // the program folder.
  return File(std::string(kPhpExtDir) + "/" + name);
}
DownSizeItem FavoritesKey(std::string section, std::string key) {
  return {Kind::kIniKey, "bin/Favorites.ini", std::move(section), std::move(key)};
}

// A row whose marker is one extension file and which deletes just that file.
DownSizeComponent OneExtension(int position, const char* control, const char* caption,
                               const char* file) {
  return {position, control, caption, Kind::kFile, file, {Ext(file)}};
}

// Returns a view into the caller's text, so nothing is copied and the result lives only as long as
// that text.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The row order must match the flag order, because DownSizeRequests returns bare booleans that are
// tied to a component by index alone. A new row therefore also needs kDownSizeComponents and
// DownSizeParams changed.
const std::vector<DownSizeComponent>& DownSizeComponents() {
  // Markers without a folder name lie in PHP's extension folder. Components
  // that PHP 8 or Debian does not have (SQLite's old driver, mcrypt, MHASH,
  // mime_magic, xmlrpc, the two loaders) keep their rows: their markers are
  // simply absent, so their boxes stay disabled.
  static const std::vector<DownSizeComponent> table = {
      {2,
       "chkMySQL",
       "Delete MySQL",
       Kind::kFolder,
       "bin/mysql",
       {Folder("data"), Folder("bin/mysql"), Ext("mysqli.so"), Ext("mysqlnd.so"),
        Ext("pdo_mysql.so"), FavoritesKey("DIRS", "MySQL data directory")}},
      {3,
       "chkSQLite",
       "Delete SQLite",
       Kind::kFile,
       "sqlite3.so",
       {Ext("sqlite3.so"), Ext("pdo_sqlite.so")}},
      {4,
       "chkZend",
       "Delete Zend Optimizer",
       Kind::kFolder,
       "bin/php/Zend",
       {Folder("bin/php/Zend")}},
      {5,
       "chkIonCube",
       "Delete ionCube PHP Loader",
       Kind::kFolder,
       "bin/php/ionCube",
       {Folder("bin/php/ionCube")}},
      OneExtension(6, "chkGd2", "Delete GD", "gd.so"),
      OneExtension(7, "chkMbstring", "Delete Multibyte (mbstring.so)", "mbstring.so"),
      OneExtension(8, "chkImap", "Delete IMAP", "imap.so"),
      OneExtension(9, "chkCurl", "Delete cURL", "curl.so"),
      OneExtension(10, "chkMcrypt", "Delete mcrypt", "mcrypt.so"),
      OneExtension(11, "chkMhash", "Delete MHASH", "mhash.so"),
      OneExtension(12, "chkSockets", "Delete Sockets", "sockets.so"),
      {13,
       "chkMime",
       "Delete mime_magic",
       Kind::kFile,
       "mime_magic.so",
       {Ext("mime_magic.so"), Ext("magic.mime")}},
      {14,
       "chkPHPMyAdmin",
       "Delete phpMyAdmin",
       Kind::kFolder,
       "www/phpmyadmin",
       {Folder("www/phpmyadmin"), Folder("data/phpmyadmin"), FavoritesKey("URLS", "phpMyAdmin")}},
      OneExtension(15, "chkOpenSSL", "Delete OpenSSL", "openssl.so"),
      OneExtension(16, "chkXmlrpc", "Delete xmlrpc", "xmlrpc.so"),
  };
  return table;
}

std::string DownSizeMarkerPath(const DownSizeComponent& component) {
  // Only file markers get the extension folder put in front: "gd.so" becomes "bin/php/ext/gd.so",
  // while the folder marker "bin/mysql" is returned as it stands.
  return component.markerKind == Kind::kFile ? std::string(kPhpExtDir) + "/" + component.marker
                                             : std::string(component.marker);
}

std::string DownSizeParams(const std::array<bool, kDownSizeComponents>& ticked) {
  // The flags of positions 2 to 13 go into the first pattern, whose last
  // place takes the three flags of positions 14 to 16 as one text.
  auto flag = [&](std::size_t i) { return std::string(ticked[i] ? "-1" : "0"); };
  // Indexes 12 to 14 are positions 14 to 16. With only phpMyAdmin (position 14) ticked, the tail
  // is "-1 0 0" and follows twelve "0" flags.
  std::string tail = flag(12) + " " + flag(13) + " " + flag(14);
  std::string params = "downsize";
  for (std::size_t i = 0; i < 12; ++i) params += " " + flag(i);
  return params + " " + tail;
}

std::array<bool, kDownSizeComponents> DownSizeRequests(const std::vector<std::string>& args) {
  std::array<bool, kDownSizeComponents> requests{};
  // One mode word plus six flags makes seven arguments, the same minimum ChooseRunMode sets for
  // "downsize".
  if (args.size() < 1 + kLeastDownSizeFlags) return requests;
  // The second condition leaves flags that were not passed at false: with exactly six flags,
  // indexes 6 to 14 stay unrequested.
  for (std::size_t i = 0; i < kDownSizeComponents && i + 1 < args.size(); ++i) {
    // args[0] is the mode word, so component i reads args[i + 1]. An empty argument differs from
    // "0" and so counts as a request.
    requests[i] = args[i + 1] != "0";
  }
  return requests;
}

std::set<std::string> LibrariesInUse(
    const std::vector<std::vector<std::string>>& rootsNeed,
    const std::map<std::string, std::vector<std::string>>& libraries) {
  std::set<std::string> used;
  std::vector<std::string> pending;
  auto reach = [&](const std::string& name) {
    // A name is queued only when it is first inserted into `used`. That handles each library once
    // and lets libraries that need each other in a circle terminate.
    if (libraries.count(name) != 0 && used.insert(name).second) pending.push_back(name);
  };
  for (const auto& needs : rootsNeed) {
    for (const auto& name : needs) reach(name);
  }
  while (!pending.empty()) {
    // This has to be a copy, because pop_back destroys the element it came from.
    const std::string name = pending.back();
    pending.pop_back();
    // at() finds every queued name, since reach admits only names that are keys of `libraries`.
    for (const auto& next : libraries.at(name)) reach(next);
  }
  return used;
}

std::set<std::string> LibrariesNoLongerNeeded(const std::set<std::string>& inUseBefore,
                                              const std::set<std::string>& inUseAfter) {
  std::set<std::string> out;
  // Walking only the earlier set is what spares entries that were never in use. With a and b in
  // use before and only b after, the result is a.
  for (const auto& name : inUseBefore) {
    if (inUseAfter.count(name) == 0) out.insert(name);
  }
  return out;
}

std::vector<std::string> ExtensionFileCandidates(std::string_view value) {
  if (value.empty()) return {};
  std::string v(value);
  if (v.find('/') != std::string::npos) return {v};
  return {v, v + ".so"};
}

std::string DisableExtensionLines(std::string_view iniText,
                                  const std::function<bool(const std::string&)>& gone) {
  std::string out;
  out.reserve(iniText.size() + 16);
  std::size_t start = 0;
  while (start < iniText.size()) {
    std::size_t nl = iniText.find('\n', start);
    // The line feed belongs to its own line, and a last line without one runs to the end of the
    // text.
    const std::size_t end = nl == std::string_view::npos ? iniText.size() : nl + 1;
    const std::string_view whole = iniText.substr(start, end - start);
    start = end;

    std::string_view line = whole;
    // Line ends are taken off only for parsing; `whole` keeps them, so "\r\n" and "\n" files both
    // come out with their own endings.
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t eq = line.find('=');
    bool disable = false;
    if (eq != std::string_view::npos) {
      const std::string_view key = TrimBlanks(line.substr(0, eq));
      // A line already commented out has the key ";extension" and does not match, so running the
      // function again adds no second semicolon. The comparison is case-sensitive.
      if (key == "extension" || key == "zend_extension") {
        std::string_view value = TrimBlanks(line.substr(eq + 1));
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
          const std::size_t close = value.find(value.front(), 1);
          // `close` counts from the opening quote, hence the minus one: for "gd.so" in quotes it
          // is 6 and five characters are taken. Without a closing quote the rest of the line is
          // the value.
          value = value.substr(1, close == std::string_view::npos ? value.npos : close - 1);
        } else {
          // Only an unquoted value is cut at ';', so a semicolon inside quotes stays part of the
          // name. Blanks before the comment go as well.
          value = TrimBlanks(value.substr(0, value.find(';')));
        }
        // `gone` is not asked about an empty value, such as that of "extension=" or "extension= ;
        // note".
        disable = !value.empty() && gone(std::string(value));
      }
    }
    if (disable) out += ';';
    out.append(whole);
  }
  return out;
}

}  // namespace sitebox
