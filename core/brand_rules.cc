#include "brand_rules.h"

#include <charconv>

#include "config_text.h"
#include "errors.h"
#include "server_config.h"
#include "shell_texts.h"

namespace sitebox {

namespace {

bool IsBlankOrControl(char c) {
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

std::string WithoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

std::string TrimPathText(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return std::string(text);
}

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
std::string FlagForItem(int item) {
  return item == 0 ? "1" : "0";
}

BrandControls ShowBrandValues(const BrandValues& v, std::string_view programDir,
                              const PathProbe& probe) {
  const std::string dir(programDir);
  BrandControls c;
  c.image = ShownPath(v.splashfilename, PathKind::kFile, kImagePrompt, probe);
  c.title = v.title;
  c.icon = ShownPath(v.iconfile, PathKind::kFile, kIconPrompt, probe);
  c.toolbar = FlagItem(v.toolbar);
  c.statusbar = FlagItem(v.statusbar);
  c.trayicon = FlagItem(v.trayicon);
  c.fullscreen = FlagItem(v.fullscreen);
  c.ip = IpItemForValue(v.ip);
  c.port = v.port;
  c.dataDir = ShownPath(v.datadir, PathKind::kFolder, kDataDirPrompt, probe);
  c.srcDir = ShownPath(v.srcdir, PathKind::kFolder, kSrcDirPrompt, probe);
  c.outputDir = ShownPath(v.outputdir, PathKind::kFolder, kOutputDirPrompt, probe);
  c.copyFiles = FlagItem(v.copyfilestoharddisk);
  c.dataRowEnabled = probe.folderExists(dir + "data/mysql");
  c.srcRowEnabled = probe.folderExists(dir + "www");
  return c;
}

BrandValues TakeBrandValues(const BrandValues& given, const BrandControls& c,
                            const PathProbe& probe) {
  BrandValues v;
  v.splashfilename = PathOrGiven(c.image, PathKind::kFile, given.splashfilename, probe);
  v.title = TrimPathText(c.title);
  v.iconfile = PathOrGiven(c.icon, PathKind::kFile, given.iconfile, probe);
  v.toolbar = FlagForItem(c.toolbar);
  v.statusbar = FlagForItem(c.statusbar);
  v.trayicon = FlagForItem(c.trayicon);
  v.fullscreen = FlagForItem(c.fullscreen);
  v.ip = IpValueForItem(c.ip);
  v.port = c.port;
  v.datadir = PathOrGiven(c.dataDir, PathKind::kFolder, given.datadir, probe);
  v.srcdir = PathOrGiven(c.srcDir, PathKind::kFolder, given.srcdir, probe);
  v.outputdir = PathOrGiven(c.outputDir, PathKind::kFolder, given.outputdir, probe);
  v.copyfilestoharddisk = FlagForItem(c.copyFiles);
  return v;
}

int PortFieldOnExit(std::string_view text, std::string_view textBefore) {
  return PortFieldValue(TrimPathText(text).empty() ? textBefore : text);
}

std::string BrowseStartFile(std::string_view text, const PathProbe& probe) {
  return TakenPath(text, PathKind::kFile, probe);
}

std::string BrowseStartFolder(std::string_view text, std::string_view rowDefault,
                              const PathProbe& probe) {
  std::string start = TakenPath(text, PathKind::kFolder, probe);
  return start.empty() ? probe.resolve(std::string(rowDefault)) : start;
}

BrandValues BrandValuesFromIni(const std::function<std::string(const std::string&)>& read) {
  BrandValues v;
  v.splashfilename = read("splashfilename");
  v.title = read("title");
  v.iconfile = read("iconfile");
  v.toolbar = read("toolbar");
  v.statusbar = read("statusbar");
  v.trayicon = read("trayicon");
  v.fullscreen = read("fullscreen");
  v.ip = read("ip");
  const std::string port = read("port");
  int n = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size()) {
    throw Exception("'" + port + "' is not a valid integer value");
  }
  v.port = n;
  v.datadir = read("datadir");
  v.srcdir = read("srcdir");
  v.outputdir = read("outputdir");
  v.copyfilestoharddisk = read("copyfilestoharddisk");
  return v;
}

std::vector<std::pair<std::string, std::string>> BrandIniEntries(const BrandValues& v) {
  return {
      {"splashfilename", Quoted(v.splashfilename)},
      {"title", Quoted(v.title)},
      {"iconfile", Quoted(v.iconfile)},
      {"toolbar", v.toolbar},
      {"statusbar", v.statusbar},
      {"trayicon", v.trayicon},
      {"fullscreen", v.fullscreen},
      {"ip", v.ip},
      {"port", std::to_string(v.port)},
      {"datadir", Quoted(v.datadir)},
      {"srcdir", Quoted(v.srcdir)},
      {"outputdir", Quoted(v.outputdir)},
      {"copyfilestoharddisk", v.copyfilestoharddisk},
  };
}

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

}  // namespace sitebox
