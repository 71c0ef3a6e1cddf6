// Down-sizing: the server components a product can lose, how the tray command
// passes the user's choice to the worker process, and how the worker's choice
// is read back; also the php.ini rule that keeps PHP from trying to load an
// extension whose file is gone.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

// One thing the worker deletes. Paths are relative to the program folder,
// '/'-separated.
struct DownSizeItem {
  enum class Kind { kFolder, kFile, kIniKey };
  Kind kind;
  std::string path;     // the folder, the file, or the INI file of the key
  std::string section;  // kIniKey only
  std::string key;      // kIniKey only
};

// One row of the component table: the check box that offers it, the marker
// whose presence enables that box, and what goes when it is ticked, in order.
// Where the box sits in the dialog is the dialog's own business.
struct DownSizeComponent {
  int position;         // the command-line argument that carries its flag (2..16)
  const char* control;  // the check box's name
  const char* caption;
  DownSizeItem::Kind markerKind;  // kFolder, or kFile for a file of PHP's extension folder
  const char* marker;
  std::vector<DownSizeItem> items;
};

inline constexpr std::size_t kDownSizeComponents = 15;
inline constexpr int kFirstDownSizePosition = 2;
// The worker's run mode needs the mode word and this many flags at least.
inline constexpr std::size_t kLeastDownSizeFlags = 6;

// The fifteen components in position order (2 to 16), which is also the
// order in which the worker deletes them.
const std::vector<DownSizeComponent>& DownSizeComponents();

// The marker's path relative to the program folder (a file marker lies in
// PHP's extension folder).
std::string DownSizeMarkerPath(const DownSizeComponent& component);

// The folder whose shared libraries the product's servers load (through
// their $ORIGIN run paths), relative to the program folder.
inline constexpr std::string_view kProductLibDir = "bin/lib";
// The folder of PHP's extensions and its php.ini template.
inline constexpr std::string_view kPhpExtDir = "bin/php/ext";
inline constexpr std::string_view kPhpIniTemplate = "bin/php/php.ini";

// PDO's own extension serves only its drivers: it goes when neither driver
// is left.
inline constexpr std::string_view kPdoFile = "bin/php/ext/pdo.so";
inline constexpr std::array<std::string_view, 2> kPdoDrivers = {"bin/php/ext/pdo_mysql.so",
                                                                "bin/php/ext/pdo_sqlite.so"};

// The names of the library folder's entries that are in use: those that the
// programs and modules need (`rootsNeed`: each one's needed names), and,
// followed through, those that the entries in use need in turn
// (`libraries`: each entry's name and the names it needs; a link needs the
// entry it points to). Needed names that are not entries are left out.
std::set<std::string> LibrariesInUse(
    const std::vector<std::vector<std::string>>& rootsNeed,
    const std::map<std::string, std::vector<std::string>>& libraries);

// The entries to delete after the rows: those that were in use before and
// are no more. An entry that nothing needed even before (one a server opens
// by itself, say) is not ours to judge and stays.
std::set<std::string> LibrariesNoLongerNeeded(const std::set<std::string>& inUseBefore,
                                              const std::set<std::string>& inUseAfter);

// The worker's parameters for the boxes in position order: the word
// "downsize", then "-1" for a ticked box and "0" for another, blank-separated.
std::string DownSizeParams(const std::array<bool, kDownSizeComponents>& ticked);

// Which components the worker's arguments (the arguments after the program
// path, "downsize" first) ask to delete, in position order. A flag deletes
// when it is present and is anything but exactly "0"; an absent flag never
// deletes, and with fewer than six flags nothing is asked at all.
std::array<bool, kDownSizeComponents> DownSizeRequests(const std::vector<std::string>& args);

// The files, relative to PHP's extension folder or absolute, that a php.ini
// `extension=` or `zend_extension=` value may load, in the order PHP tries
// them: a value with a '/' is the file itself; a bare name is looked for as
// it stands and then with ".so" added.
std::vector<std::string> ExtensionFileCandidates(std::string_view value);

// php.ini text with every `extension=` and `zend_extension=` line whose value
// `gone` answers true for commented out by a leading ';'. `gone` receives the
// value with its quotes and any trailing comment taken off. Every other byte
// of the text stays as it was, line ends included.
std::string DisableExtensionLines(std::string_view iniText,
                                  const std::function<bool(const std::string&)>& gone);

}  // namespace sitebox
