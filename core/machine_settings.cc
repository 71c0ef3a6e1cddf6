#include "machine_settings.h"

#include <algorithm>

namespace sitebox {

namespace {

bool IsZoneChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
         c == '_' || c == '-' || c == '+';
}

std::string Trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// The names of the database that look like POSIX rules: a zone's letters
// and its offset, with the daylight-saving zone's letters after it.
bool IsLegacyRuleName(std::string_view name) {
  for (std::string_view legacy : {"EST5EDT", "CST6CDT", "MST7MDT", "PST8PDT"}) {
    if (name == legacy) return true;
  }
  return false;
}

}  // namespace

bool IsZoneName(std::string_view name) {
  if (name.empty() || name.size() > 100 || name.front() == '/' || name.back() == '/') return false;
  for (char c : name) {
    if (!IsZoneChar(c)) return false;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  // A POSIX rule begins with at least three letters and then its offset; no
  // first part of a zone name has a digit or a sign right after its leading
  // letters, but for the four names the database keeps for old systems.
  if (IsLegacyRuleName(name)) return true;
  std::size_t letters = 0;
  while (letters < name.size() && ((name[letters] >= 'a' && name[letters] <= 'z') ||
                                   (name[letters] >= 'A' && name[letters] <= 'Z'))) {
    ++letters;
  }
  if (letters == 0) return false;
  if (letters < name.size()) {
    const char next = name[letters];
    if ((next >= '0' && next <= '9') || ((next == '+' || next == '-') && letters >= 3)) {
      return false;
    }
  }
  return true;
}

std::string ZoneNameOfPath(std::string_view path) {
  constexpr std::string_view kMarker = "zoneinfo/";
  const auto at = path.rfind(kMarker);
  if (at == std::string_view::npos) return {};
  std::string_view name = path.substr(at + kMarker.size());
  for (std::string_view variant : {"posix/", "right/"}) {
    if (name.substr(0, variant.size()) == variant) name.remove_prefix(variant.size());
  }
  return IsZoneName(name) ? std::string(name) : std::string();
}

std::string ChooseTimeZone(const std::optional<std::string>& tz, const std::string& localtimeTarget,
                           const std::string& timezoneFile) {
  if (tz) {
    std::string_view value = *tz;
    if (!value.empty() && value.front() == ':') value.remove_prefix(1);
    if (!value.empty() && value.front() == '/') {
      const std::string name = ZoneNameOfPath(value);
      if (!name.empty()) return name;
    } else if (IsZoneName(value)) {
      return std::string(value);
    }
  }
  const std::string linked = ZoneNameOfPath(localtimeTarget);
  if (!linked.empty()) return linked;
  // The file's first line holds the name; comments are not its format.
  const std::string named = Trimmed(timezoneFile.substr(0, timezoneFile.find('\n')));
  if (IsZoneName(named)) return named;
  return "UTC";
}

const std::vector<std::string>& SystemCaBundles() {
  static const std::vector<std::string> kBundles = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Arch
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // Fedora's own file
      "/etc/ca-certificates/extracted/tls-ca-bundle.pem",   // Arch's own file
      "/var/lib/ca-certificates/ca-bundle.pem",             // openSUSE
      "/etc/ssl/ca-bundle.pem",                             // older openSUSE
      "/etc/ssl/cert.pem",                                  // Alpine, Void
  };
  return kBundles;
}

std::string ChooseCaBundle(const std::function<bool(const std::string&)>& exists) {
  for (const std::string& file : SystemCaBundles()) {
    if (exists(file)) return file;
  }
  return {};
}

}  // namespace sitebox
