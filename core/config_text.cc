#include "config_text.h"

#include <optional>

#include "cmdline.h"
#include "ini.h"

namespace sitebox {

const std::vector<std::pair<std::string, std::string>>& BrandDefaults() {
  static const std::vector<std::pair<std::string, std::string>> kDefaults = {
      {"splashfilename", ""},
      {"title", "\"My Program\""},
      {"iconfile", ""},
      {"toolbar", "1"},
      {"statusbar", "1"},
      {"trayicon", "0"},
      {"fullscreen", "0"},
      {"ip", "127.0.0.1"},
      // A rebranded copy gets the built-in Config.ini's port unless the author
      // chooses another.
      {"port", "8765"},
      {"datadir", ""},
      {"srcdir", ""},
      {"outputdir", ""},
      {"copyfilestoharddisk", "0"},
      // The copy's updates: none until the author names a feed and its key.
      {"version", "\"1.0\""},
      {"updatefeed", ""},
      {"updatekey", ""},
      // The copy's part in an office: none fixed, so a copy that serves
      // every address asks its user at the first start.
      {"officerole", ""},
      {"brand", "1"},
  };
  return kDefaults;
}

std::string ReplaceAllNoCase(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match at every position without moving `pos`, and the loop would never
  // end.
  if (from.empty()) return std::string(text);
  const std::string lowText = AsciiLower(text);
  const std::string lowFrom = AsciiLower(from);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    // Offsets found in the lowered copy hold for `text` too, since AsciiLower keeps the length.
    std::size_t hit = lowText.find(lowFrom, pos);
    if (hit == std::string::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // The search resumes behind the match in the source, so inserted text is not searched again
    // within this call.
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string LocalUrl(int port) {
  return "http://127.0.0.1:" + std::to_string(port);
}

std::string SubstituteBrowserPath(std::string_view path, std::string_view binDir) {
  return ReplaceAllNoCase(path, "{bin}", binDir);
}

std::string SubstituteBrowserParams(std::string_view params, std::string_view binDir,
                                    int apachePort, std::string_view urlPath) {
  return ReplaceAllNoCase(ReplaceAllNoCase(params, "{bin}", binDir), "{url}",
                          LocalUrl(apachePort) + std::string(urlPath));
}

std::string ProductVersion(std::string_view configText) {
  const std::optional<std::string> v = ini::Read(configText, kIniSection, kVersionKey);
  const std::string trimmed = v ? std::string(ini::TrimBlanks(*v)) : std::string();
  return trimmed.empty() ? std::string(kDefaultProductVersion) : trimmed;
}

}  // namespace sitebox
