/*
 * Moves rebrand settings between three forms: the ini text, BrandValues and what the dialog's
 * controls show. The table from BrandFields() drives these conversions, so each loop over it
 * switches on a row's kind and reaches the members through the row's pointers. BrandValuesFromIni
 * feeds ShowBrandValues, TakeBrandValues reads the controls back, and BrandIniEntries turns the
 * result into ini text again. The remaining functions work out which data and site folders a build
 * takes and whether its output folder is acceptable. The disk is consulted only through the
 * caller's PathProbe, and a program folder passed in must end with a slash wherever a name is
 * appended straight to it.
 */
#include "brand_rules.h"

#include <charconv>
#include <utility>

#include "config_text.h"
#include "errors.h"
#include "ini.h"
#include "office_protocol.h"
#include "server_config.h"
#include "shell_texts.h"

namespace sitebox {

namespace {

bool IsBlankOrControl(char c) {
  // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there,
  // count as blanks and be cut off the ends of a path.
  return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
}

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// The shown text of a path value: the value itself when it names what it
// should, else the row's prompt.
std::string ShownPath(const std::string& value, PathKind kind, std::string_view prompt,
                      const PathProbe& probe) {
  return TakenPath(value, kind, probe).empty() ? std::string(prompt) : value;
}

// A box's path, or the value the dialog was given.
std::string PathOrGiven(const std::string& text, PathKind kind, const std::string& given,
                        const PathProbe& probe) {
  std::string path = TakenPath(text, kind, probe);
  return path.empty() ? given : path;
}

// Meant for the two path kinds only; any kind other than kFile comes out as a folder.
PathKind PathKindOf(const BrandField& f) {
  return f.kind == BrandFieldKind::kFile ? PathKind::kFile : PathKind::kFolder;
}

// Stops at one character so that "/" stays the root instead of becoming empty; "/a//" becomes
// "/a".
std::string WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// True when `path` is `folder` or lies anywhere below it.
bool IsSameOrInside(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  // The added slash keeps siblings apart: "/p/data2" does not lie inside "/p/data". The root
  // already ends with one, and "//" would match no ordinary path.
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.starts_with(prefix);
}

}  // namespace

std::string TrimPathText(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Gives the resolved path, not the text as typed, and an empty string when nothing of the wanted
// kind exists there. Callers take empty as "no usable path" and fall back to their own default.
std::string TakenPath(std::string_view text, PathKind kind, const PathProbe& probe) {
  const std::string trimmed = TrimPathText(text);
  // An empty text names no path; resolved, it would stand for the program
  // folder itself.
  if (trimmed.empty()) return {};
  const std::string full = probe.resolve(trimmed);
  if (full.empty()) return {};
  const bool exists = kind == PathKind::kFile ? probe.fileExists(full) : probe.folderExists(full);
  return exists ? full : std::string();
}

int FlagItem(std::string_view flag) {
  return IsFlagOn(flag) ? 0 : 1;
}
// Item 0 is on and item 1 is off, as in FlagItem. Any other item, such as -1 for no selection, is
// written as off too.
std::string FlagForItem(int item) {
  return item == 0 ? "1" : "0";
}

// A role that is neither of the two known ones shows as item 0, which OfficeRoleForItem writes
// back as an empty text.
int OfficeRoleItem(std::string_view role) {
  role = ini::TrimBlanks(role);
  if (role == kOfficeServe) return 1;
  if (role == kOfficeClient) return 2;
  return 0;
}
std::string OfficeRoleForItem(int item) {
  if (item == 1) return std::string(kOfficeServe);
  if (item == 2) return std::string(kOfficeClient);
  return {};
}

// Each row ties an ini key to its value member and to one control member, either a text or an
// item; the unused pointer is null and must not be followed. The port's value pointer is null as
// well, because the port is a number, so loops handle kPort apart. The order of the rows is the
// order of the entries BrandIniEntries returns.
const std::vector<BrandField>& BrandFields() {
  using K = BrandFieldKind;
  using V = BrandValues;
  using C = BrandControls;
  static const std::vector<BrandField> kFields = {
      {"splashfilename", K::kFile, kImagePrompt, &V::splashfilename, &C::image, nullptr},
      {"title", K::kText, {}, &V::title, &C::title, nullptr},
      {"iconfile", K::kFile, kIconPrompt, &V::iconfile, &C::icon, nullptr},
      {"toolbar", K::kFlag, {}, &V::toolbar, nullptr, &C::toolbar},
      {"statusbar", K::kFlag, {}, &V::statusbar, nullptr, &C::statusbar},
      {"trayicon", K::kFlag, {}, &V::trayicon, nullptr, &C::trayicon},
      {"fullscreen", K::kFlag, {}, &V::fullscreen, nullptr, &C::fullscreen},
      {"ip", K::kIp, {}, &V::ip, nullptr, &C::ip},
      {"port", K::kPort, {}, nullptr, nullptr, &C::port},
      {"datadir", K::kFolder, kDataDirPrompt, &V::datadir, &C::dataDir, nullptr},
      {"srcdir", K::kFolder, kSrcDirPrompt, &V::srcdir, &C::srcDir, nullptr},
      {"outputdir", K::kFolder, kOutputDirPrompt, &V::outputdir, &C::outputDir, nullptr},
      {"copyfilestoharddisk", K::kFlag, {}, &V::copyfilestoharddisk, nullptr, &C::copyFiles},
      {"version", K::kText, {}, &V::version, &C::version, nullptr},
      {"updatefeed", K::kText, {}, &V::updatefeed, &C::updateFeed, nullptr},
      {"updatekey", K::kText, {}, &V::updatekey, &C::updateKey, nullptr},
      {"officerole", K::kRole, {}, &V::officerole, nullptr, &C::officeRole},
  };
  return kFields;
}

BrandControls ShowBrandValues(const BrandValues& v, std::string_view programDir,
                              const PathProbe& probe) {
  const std::string dir(programDir);
  BrandControls c;
  for (const BrandField& f : BrandFields()) {
    switch (f.kind) {
      case BrandFieldKind::kFile:
      case BrandFieldKind::kFolder:
        c.*f.text = ShownPath(v.*f.value, PathKindOf(f), f.prompt, probe);
        break;
      case BrandFieldKind::kText:
        c.*f.text = v.*f.value;
        break;
      case BrandFieldKind::kFlag:
        c.*f.item = FlagItem(v.*f.value);
        break;
      case BrandFieldKind::kIp:
        c.*f.item = IpItemForValue(v.*f.value);
        break;
      case BrandFieldKind::kRole:
        c.*f.item = OfficeRoleItem(v.*f.value);
        break;
      case BrandFieldKind::kPort:
        c.*f.item = v.port;
        break;
    }
  }
  c.dataRowEnabled = probe.folderExists(dir + "data/mysql");
  c.srcRowEnabled = probe.folderExists(dir + "www");
  return c;
}

// Only the path rows fall back to `given`; an emptied text box gives an empty value.
BrandValues TakeBrandValues(const BrandValues& given, const BrandControls& c,
                            const PathProbe& probe) {
  BrandValues v;
  for (const BrandField& f : BrandFields()) {
    switch (f.kind) {
      case BrandFieldKind::kFile:
      case BrandFieldKind::kFolder:
        // A path that no longer exists was shown as its prompt. As long as the prompt names
        // nothing on the disk either, the given path is kept rather than replaced by the prompt's
        // words.
        v.*f.value = PathOrGiven(c.*f.text, PathKindOf(f), given.*f.value, probe);
        break;
      case BrandFieldKind::kText:
        v.*f.value = TrimPathText(c.*f.text);
        break;
      case BrandFieldKind::kFlag:
        v.*f.value = FlagForItem(c.*f.item);
        break;
      case BrandFieldKind::kIp:
        v.*f.value = IpValueForItem(c.*f.item);
        break;
      case BrandFieldKind::kRole:
        v.*f.value = OfficeRoleForItem(c.*f.item);
        break;
      case BrandFieldKind::kPort:
        v.port = c.*f.item;
        break;
    }
  }
  return v;
}

// An emptied box returns to the last port, which passes through PortFieldValue just as typed text
// does.
int PortFieldOnExit(std::string_view text, int lastPort) {
  return TrimPathText(text).empty() ? PortFieldValue(std::to_string(lastPort))
                                    : PortFieldValue(text);
}

std::string BrowseStartFile(std::string_view text, const PathProbe& probe) {
  return TakenPath(text, PathKind::kFile, probe);
}

std::string BrowseStartFolder(std::string_view text, std::string_view rowDefault,
                              const PathProbe& probe) {
  std::string start = TakenPath(text, PathKind::kFolder, probe);
  // The row's default is resolved but not checked for existence.
  return start.empty() ? probe.resolve(std::string(rowDefault)) : start;
}

BrandValues BrandValuesFromIni(const std::function<std::string(const std::string&)>& read) {
  BrandValues v;
  for (const BrandField& f : BrandFields()) {
    const std::string text = read(std::string(f.key));
    if (f.kind != BrandFieldKind::kPort) {
      v.*f.value = text;
      continue;
    }
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be the number: "80x" stops before the end, " 80" fails at its blank, and
    // a number too large for int sets ec. One bad port throws away the values read so far.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      throw Exception("'" + text + "' is not a valid integer value");
    }
    v.port = n;
  }
  return v;
}

std::vector<std::pair<std::string, std::string>> BrandIniEntries(const BrandValues& v) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const BrandField& f : BrandFields()) {
    std::string text;
    switch (f.kind) {
      case BrandFieldKind::kFile:
      case BrandFieldKind::kFolder:
      case BrandFieldKind::kText:
        text = Quoted(v.*f.value);
        break;
      case BrandFieldKind::kFlag:
      case BrandFieldKind::kIp:
      case BrandFieldKind::kRole:
        text = v.*f.value;
        break;
      case BrandFieldKind::kPort:
        text = std::to_string(v.port);
        break;
    }
    entries.emplace_back(f.key, std::move(text));
  }
  return entries;
}

// With a usable chosen folder the result is the program's own data/mysql first, then that folder,
// and `subFolders` is ignored. Without one, every name in `subFolders` is taken from the program's
// data folder.
std::vector<std::string> DataSources(std::string_view programDir, std::string_view datadir,
                                     const PathProbe& probe,
                                     const std::vector<std::string>& subFolders) {
  const std::string dir(programDir);
  const std::string chosen = TakenPath(datadir, PathKind::kFolder, probe);
  std::vector<std::string> out;
  if (!chosen.empty()) {
    const std::string system = dir + "data/mysql";
    out.push_back(system);
    // The same folder twice would be copied twice onto itself.
    if (WithoutTrailingSlashes(chosen) != WithoutTrailingSlashes(probe.resolve(system))) {
      out.push_back(chosen);
    }
    return out;
  }
  for (const std::string& name : subFolders) out.push_back(dir + "data/" + name);
  return out;
}

std::vector<std::string> DataEngineFiles(std::string_view programDir,
                                         const std::vector<std::string>& plainFiles) {
  std::vector<std::string> files, logs;
  for (const std::string& name : plainFiles) {
    if (!IsInnodbSystemFile(name)) continue;
    const std::string path = std::string(programDir) + "data/" + name;
    (name.rfind("ib_logfile", 0) == 0 ? logs : files).push_back(path);
  }
  files.insert(files.end(), logs.begin(), logs.end());
  return files;
}

std::string SiteFolder(std::string_view programDir, std::string_view srcdir,
                       const PathProbe& probe) {
  std::string chosen = TakenPath(srcdir, PathKind::kFolder, probe);
  return chosen.empty() ? std::string(programDir) + "www" : chosen;
}

// An empty result means the folder is accepted. Paths are compared as text, so both must come in
// the same resolved form. For the program folder "/opt/p", "/opt/p/out" is accepted, while
// "/opt/p/data/x" and "/opt" are refused.
std::string OutputFolderRefusal(std::string_view programDir, std::string_view outputDir) {
  const std::string prog = WithoutTrailingSlashes(programDir);
  const std::string out = WithoutTrailingSlashes(outputDir);
  const std::string why = "The rebranded product cannot be written to \"" + out + "\": ";
  const std::string overwrite =
      ". Its copy would overwrite the running product's files. Choose another output folder.";
  // Tested first, because the last test also matches equal paths and would give the wrong reason.
  if (out == prog) return why + "it is the program's own folder" + overwrite;
  for (const char* part : {"bin", "data", "www"}) {
    if (IsSameOrInside(out, prog + (prog == "/" ? "" : "/") + part)) {
      return why + "it lies inside the program's " + part + " folder" + overwrite;
    }
  }
  // The arguments are swapped here on purpose: this asks whether the program lies below the output
  // folder.
  if (IsSameOrInside(prog, out)) return why + "it contains the program's own folder" + overwrite;
  return {};
}

}  // namespace sitebox
