// The rebrand dialog's values and the rules by which it shows and takes them,
// and the rules of the rebranded product's folder: where it goes, which
// database folders and which site it gets, what Brand.ini says.
//
// Every entry of the dialog is optional and the dialog never refuses one: a
// path that names nothing is simply not taken over, and the value the dialog
// was given stays. The file system is reached only through a PathProbe, so
// the rules run against a made-up folder tree in the tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sitebox {

// The seventeen values, named by the Brand.ini keys they are stored under.
// Flags are text: off only when exactly "0". Three are the copy's updates:
// its version, the address of its update feed and the public key its
// updates are signed with (Config.ini's version, updatefeed, updatekey);
// the last is its part in an office (Config.ini's officerole: empty, asked
// at the first start where it serves every address, or fixed to
// kOfficeServe or kOfficeClient).
struct BrandValues {
  std::string splashfilename;
  std::string title;
  std::string iconfile;
  std::string toolbar;
  std::string statusbar;
  std::string trayicon;
  std::string fullscreen;
  std::string ip;
  int port = 0;
  std::string datadir;
  std::string srcdir;
  std::string outputdir;
  std::string copyfilestoharddisk;
  std::string version;
  std::string updatefeed;
  std::string updatekey;
  std::string officerole;
  friend bool operator==(const BrandValues&, const BrandValues&) = default;
};

// The texts a path box shows while it holds no value.
inline constexpr std::string_view kImagePrompt =
    "Select an image for splash screen (*.bmp, *.jpg, *.png)";
inline constexpr std::string_view kIconPrompt = "Select an icon for the product (*.ico)";
inline constexpr std::string_view kDataDirPrompt =
    "Where your MySQL data files are located (eg: data\\mysql)";
inline constexpr std::string_view kSrcDirPrompt = "Where your website files are located (eg: www)";
inline constexpr std::string_view kOutputDirPrompt =
    "Where you like to put a generated exe file (eg: desktop)";

// What the rules need of the file system.
struct PathProbe {
  // The full path of a text; a relative one lies in the program folder.
  std::function<std::string(const std::string&)> resolve;
  std::function<bool(const std::string&)> fileExists;
  std::function<bool(const std::string&)> folderExists;
};

// A path box's text without leading and trailing blanks and control
// characters.
std::string TrimPathText(std::string_view text);

enum class PathKind { kFile, kFolder };
// The full path that a box's text stands for when it names an existing file
// or folder of that kind; empty otherwise (a prompt never names one).
std::string TakenPath(std::string_view text, PathKind kind, const PathProbe& probe);

// The combo boxes: item 0 is the "(Y)" item (on, or the loopback address),
// item 1 the "(N)" item. The office's part: OfficeRoleItem and
// OfficeRoleForItem; a value that names no part shows as item 0.
// cboIP uses IpItemForValue and IpValueForItem (shell_texts.h).
int FlagItem(std::string_view flag);
int OfficeRoleItem(std::string_view role);
std::string OfficeRoleForItem(int item);
std::string FlagForItem(int item);

// What the dialog's controls hold: the texts of the boxes, the selected
// items, the port and whether the database and website rows are enabled.
struct BrandControls {
  std::string image, title, icon;
  int toolbar = 0, statusbar = 0, trayicon = 0, fullscreen = 0, ip = 0;
  int port = 0;
  std::string dataDir, srcDir, outputDir;
  int copyFiles = 0;
  bool dataRowEnabled = false;
  bool srcRowEnabled = false;
  std::string version, updateFeed, updateKey;
  int officeRole = 0;
  friend bool operator==(const BrandControls&, const BrandControls&) = default;
};

// How a value is shown in the dialog, taken from it and stored.
enum class BrandFieldKind {
  kFile,    // a path box naming a file; in quotes in Brand.ini
  kFolder,  // a path box naming a folder; in quotes
  kText,    // a text box, trimmed when taken; in quotes
  kFlag,    // a "(Y)"/"(N)" combo box
  kIp,      // the address combo box
  kPort,    // the port field, a number
  kRole,    // the office's part: item 0 asks at the first start (no value),
            // 1 kOfficeServe, 2 kOfficeClient
};

// One value of the dialog: its Brand.ini key, how it is shown, and where it
// lies in BrandValues and in BrandControls. The mapping of every value is
// written once, here; the rules below and the dialog walk this table.
struct BrandField {
  std::string_view key;
  BrandFieldKind kind;
  std::string_view prompt;  // a path box's text while it names nothing
  // The value's text; null for the port, which is BrandValues::port.
  std::string BrandValues::*value = nullptr;
  // The control: a box's text (kFile, kFolder, kText), else the combo box's
  // item or the port's number.
  std::string BrandControls::*text = nullptr;
  int BrandControls::*item = nullptr;
};
// The seventeen values in the order Brand.ini holds them.
const std::vector<BrandField>& BrandFields();

// The controls as showing the dialog fills them. `programDir` ends with '/'.
BrandControls ShowBrandValues(const BrandValues& values, std::string_view programDir,
                              const PathProbe& probe);
// The values after a confirmed close: paths only where a box names an
// existing file or folder, else the given value, disabled rows included.
BrandValues TakeBrandValues(const BrandValues& given, const BrandControls& controls,
                            const PathProbe& probe);

// The port field when it loses the focus: an empty text gives back
// `lastPort`, the number the field held when it was shown or last left
// (never a text it passed through while being edited: backspacing "80" away
// goes through "8"); else the number is kept within 1..65535, and a text
// that is not a whole number reads as 1.
int PortFieldOnExit(std::string_view text, int lastPort);

// Where a file picker starts: the box's file, else nothing.
std::string BrowseStartFile(std::string_view text, const PathProbe& probe);
// Where a folder picker starts: the box's folder, else the row's default,
// resolved either way.
std::string BrowseStartFolder(std::string_view text, std::string_view rowDefault,
                              const PathProbe& probe);

// The values as Brand.ini holds them. `read` gives a key's value (quotes
// already removed). A port that is not a whole number raises
// "'TEXT' is not a valid integer value".
BrandValues BrandValuesFromIni(const std::function<std::string(const std::string&)>& read);
// The key and value pairs to write, in the order they are written; the three
// texts and the three folders in double quotes.
std::vector<std::pair<std::string, std::string>> BrandIniEntries(const BrandValues& values);

// ---- The rebranded product's folder -------------------------------------------

// The output folder's name under the documents folder, when none was chosen.
inline constexpr std::string_view kDefaultOutputName = "$Output$";
// The product's executable in the output folder.
inline constexpr std::string_view kRunmeName = "runme";

// The folders whose copies make up the output's data folder, in copy order.
// With a chosen database folder: the program's data/mysql (the server's own
// system database) and the chosen one, or only one of them when they are the
// same folder. Without: every sub-folder of the program's data folder, as
// `subFolders` names them.
std::vector<std::string> DataSources(std::string_view programDir, std::string_view datadir,
                                     const PathProbe& probe,
                                     const std::vector<std::string>& subFolders);
// The plain files of the program's data folder that the output's data folder
// needs beside the database folders, from `plainFiles` (the names of the
// data folder's plain files): InnoDB's own files, without which no InnoDB
// table of the copied folders opens. The redo log comes last, so that the
// copy's log is at least as new as the pages copied before it. Every other
// plain file (logs and pid files of a run, Aria's control file, which the
// server recreates) stays behind.
std::vector<std::string> DataEngineFiles(std::string_view programDir,
                                         const std::vector<std::string>& plainFiles);
// The folder whose contents become the output's www.
std::string SiteFolder(std::string_view programDir, std::string_view srcdir,
                       const PathProbe& probe);

// Why the rebranded product may not be written into `outputDir`, or empty
// when it may. Both paths are absolute and real (links resolved, no "." or
// ".." parts). The copy replaces each file it writes, so an output that is
// the program folder, lies inside its bin, data or www, or contains the
// program folder would take the names of the running servers' own files:
// the database server would go on writing into files that no longer have a
// name, and its data would be lost.
std::string OutputFolderRefusal(std::string_view programDir, std::string_view outputDir);

// The script at the root of a disc made from the output folder, which desktops
// that follow the freedesktop autostart convention offer to run on insertion.
inline constexpr std::string_view kAutorunScriptName = "autorun.sh";
inline constexpr std::string_view kAutorunScript =
    "#!/bin/sh\n"
    "# Starts the product from the disc this script lies on.\n"
    "cd \"$(dirname \"$0\")\" && exec ./runme \"$@\"\n";

}  // namespace sitebox
