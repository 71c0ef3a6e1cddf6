// The texts and name rules of the packages made from a finished product
// folder: a Debian package's control file and names, the desktop entry that
// puts the product in the desktop's menu, and the note for the end user that
// goes with the plain archive. They are pure text, so the packager only
// fills them in and the tests check them without building a package.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

// Why the product id cannot name the files a package installs
// (/opt/<id>, /usr/bin/<id>, <id>.desktop, <id>.png), or empty when it can.
// Those names are read by shells, the desktop entry's Exec line and icon
// themes, so only ASCII letters, digits, '.', '_', '-' and '+' are taken;
// anything else is for the author to replace with an appid of such letters.
std::string PackageIdProblem(std::string_view id);

// Debian's rules for a package name: lowercase letters, digits, '+', '-' and
// '.', at least two, starting with a letter or digit. Empty when `name`
// follows them.
std::string DebPackageNameProblem(std::string_view name);
// A package name made from a product id: lowercase, every other character a
// '-', no leading or doubled '-'; "app" is appended to one too short.
std::string DebPackageNameFromId(std::string_view id);

// A version dpkg takes without an epoch: it starts with a digit and holds
// only letters, digits and ". + ~ -", and a '-' is followed by a revision.
std::string DebVersionProblem(std::string_view version);
// A maintainer as Debian writes one: "Full Name <address@host>", one line.
std::string MaintainerProblem(std::string_view maintainer);
// A one-line text without control characters, at most `limit` bytes.
std::string OneLineProblem(std::string_view what, std::string_view text, std::size_t limit);

// The newest GLIBC_x.y[.z] among the symbol versions the product's programs
// need, as "x.y[.z]"; nullopt when none names one. Other version names
// (GLIBC_PRIVATE, GCC_3.0, a library's own) are not the C library's release.
std::optional<std::string> NewestGlibcVersion(const std::vector<std::string>& versionNames);

// Debian's architecture name for an ELF file's machine, class and byte
// order; empty for one this packager does not know.
std::string DebArchitecture(std::uint16_t machine, bool is64, bool bigEndian);

struct DebControl {
  std::string package;
  std::string version;
  std::string architecture;
  std::string maintainer;
  std::uint64_t installedSizeKiB = 0;
  std::string depends;
  std::string section = "web";
  std::string synopsis;
  // Paragraphs of the long description, one text each; blank lines inside
  // one become paragraph breaks too.
  std::string longDescription;
};
// The DEBIAN/control file: one field a line, the long description's lines
// indented by one blank and its empty lines written " .".
std::string DebControlText(const DebControl& control);

// The package's Depends field: the window's WebKitGTK 4.1 and, when the
// programs name one, the C library release they need at least.
std::string DebDepends(const std::optional<std::string>& glibcVersion);

struct DesktopEntry {
  std::string name;        // the menu's label: the product's title
  std::string comment;     // a tooltip line
  std::string exec;        // the program to start, a plain path
  std::string icon;        // an icon name of the theme
  std::string categories;  // ';'-terminated list of the menu's categories
  std::string wmClass;     // the window's class, so docks group the window
};
// The text of a .desktop file: a [Desktop Entry] group of an application,
// its strings escaped as the desktop entry format asks.
std::string DesktopEntryText(const DesktopEntry& entry);
// A string value escaped for a desktop entry: backslash, newline, tab and
// carriage return as \\, \n, \t, \r, and a leading blank as \s.
std::string DesktopEscape(std::string_view value);

// The short note for the end user that the plain archive carries beside the
// product's folder: how to unpack and start it, what the system must have,
// and where the data lives.
// `folder` is the archive's top folder, `archive` its file name.
std::string PackageReadmeText(std::string_view title, std::string_view folder,
                              std::string_view archive, std::string_view exeName);

}  // namespace sitebox
