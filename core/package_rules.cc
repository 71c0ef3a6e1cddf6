/*
 * Checks the names and one-line texts that go into a package, and builds its control file, desktop
 * entry and end-user note as strings. The functions named Problem return a message for the author,
 * or an empty string when the value is acceptable, so callers test for emptiness. The text
 * builders do not run those checks themselves; values have to be checked before they are passed
 * in. NewestGlibcVersion yields the optional version that DebDepends takes, and the string
 * DebDepends makes fits DebControl's depends field. Nothing here keeps state or touches files.
 */
#include "package_rules.h"

#include <cctype>

namespace sitebox {

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsLowerAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The numbers of a dotted version ("2.34" -> {2, 34}); nullopt when any
// part is not a plain number.
std::optional<std::vector<unsigned long>> DottedNumbers(std::string_view s) {
  std::vector<unsigned long> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view part =
        s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An empty part catches "", "2." and "2..3". Nine digits at most keep n at 999999999 or below,
    // which fits even a 32-bit unsigned long.
    if (part.empty() || part.size() > 9) return std::nullopt;
    unsigned long n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

std::string PackageIdProblem(std::string_view id) {
  if (id.empty()) return "The product id is empty.";
  for (const char c : id) {
    if (!IsAsciiAlnum(c) && c != '.' && c != '_' && c != '-' && c != '+') {
      return "The product id \"" + std::string(id) +
             "\" cannot name the package's files: set an appid of ASCII letters, digits, '.', "
             "'_', '-' and '+' in Config.ini.";
    }
  }
  // The front is read only after the empty case has returned. This refuses ids such as ".shop" or
  // "-shop", whose characters all pass the loop above.
  if (!IsAsciiAlnum(id.front())) {
    return "The product id \"" + std::string(id) + "\" must start with a letter or a digit.";
  }
  return "";
}

std::string DebPackageNameProblem(std::string_view name) {
  // Returning here for short names also makes the front() below valid.
  if (name.size() < 2) return "A package name has at least two characters.";
  if (!IsLowerAlnum(name.front())) {
    return "The package name \"" + std::string(name) +
           "\" must start with a lowercase letter or a digit.";
  }
  for (const char c : name) {
    if (!IsLowerAlnum(c) && c != '+' && c != '-' && c != '.') {
      return "The package name \"" + std::string(name) +
             "\" may hold only lowercase letters, digits, '+', '-' and '.'.";
    }
  }
  return "";
}

// The result always satisfies DebPackageNameProblem: it starts with a lowercase letter or digit,
// holds only permitted characters and has at least two of them. "My App!" becomes "my-app".
std::string DebPackageNameFromId(std::string_view id) {
  std::string out;
  for (const char ch : id) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (IsLowerAlnum(c) || c == '+' || c == '.') {
      // A '+' or '.' is dropped while out is still empty, because a package name cannot start with
      // one.
      if (!out.empty() || IsLowerAlnum(c)) out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  // Trailing dashes are gone before the length is tested, so "A!" shrinks to "a" and becomes
  // "a-app"; an id with nothing usable becomes "app".
  if (out.size() < 2) out += out.empty() ? "app" : "-app";
  return out;
}

std::string DebVersionProblem(std::string_view version) {
  if (version.empty() || version.front() < '0' || version.front() > '9') {
    return "The version \"" + std::string(version) + "\" must start with a digit.";
  }
  for (const char c : version) {
    // A ':' is not in the set, so a version with an epoch such as "1:2.0" is refused.
    if (!IsAsciiAlnum(c) && c != '.' && c != '+' && c != '~' && c != '-') {
      return "The version \"" + std::string(version) +
             "\" may hold only letters, digits, '.', '+', '~' and '-'.";
    }
  }
  if (version.back() == '-') {
    return "The version \"" + std::string(version) + "\" ends with '-' and no revision.";
  }
  return "";
}

std::string MaintainerProblem(std::string_view m) {
  const std::size_t open = m.find('<');
  // The order of the tests matters: the size test comes before size() - 2 is used, so that cannot
  // wrap around. A missing '@' gives npos, which fails the "less than" test. In "A <b@c>" the '<'
  // is at 2, the '@' at 4 and the size is 7, so 4 < 5 and 4 > 3 hold: at least one character
  // stands on either side of the '@'. The last two tests allow just one '<' and one '>'.
  const bool shaped =
      open != std::string_view::npos && open > 0 && m[open - 1] == ' ' && m.size() > open + 3 &&
      m.back() == '>' && m.find('@', open) < m.size() - 2 && m.find('@', open) > open + 1 &&
      m.find('<', open + 1) == std::string_view::npos && m.find('>') == m.size() - 1;
  bool plain = true;
  // Bytes from 0x80 up pass, so a name in UTF-8 is accepted.
  for (const char c : m) plain &= static_cast<unsigned char>(c) >= 0x20 && c != 0x7f;
  // An empty text has no '<' and so is not shaped, which ends the test before front() is called on
  // it. The leading blank is refused because " <a@b>" would otherwise pass with no name.
  if (!shaped || !plain || m.front() == ' ') {
    return "The maintainer \"" + std::string(m) +
           "\" is not of the form \"Full Name <address@example.com>\".";
  }
  return "";
}

std::string OneLineProblem(std::string_view what, std::string_view text, std::size_t limit) {
  if (text.empty()) return "The " + std::string(what) + " is empty.";
  // The limit counts bytes, so letters that take several bytes in UTF-8 use it up faster.
  if (text.size() > limit) {
    return "The " + std::string(what) + " is longer than " + std::to_string(limit) + " bytes.";
  }
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "The " + std::string(what) + " holds a control character.";
    }
  }
  return "";
}

std::optional<std::string> NewestGlibcVersion(const std::vector<std::string>& versionNames) {
  constexpr std::string_view kPrefix = "GLIBC_";
  std::optional<std::string> best;
  std::vector<unsigned long> bestParts;
  for (const std::string& name : versionNames) {
    // The underscore in the prefix keeps out names such as GLIBCXX_3.4; GLIBC_PRIVATE passes here
    // and is dropped below because it is not a number.
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    const std::string_view number = std::string_view(name).substr(kPrefix.size());
    const auto parts = DottedNumbers(number);
    if (!parts) continue;
    // Compares number by number, so {2, 4} is older than {2, 34}, where comparing the strings
    // would say the opposite. When one list begins the other, the longer is newer: {2, 2} comes
    // before {2, 2, 5}.
    if (!best || bestParts < *parts) {
      best = std::string(number);
      bestParts = *parts;
    }
  }
  return best;
}

std::string DebArchitecture(std::uint16_t machine, bool is64, bool bigEndian) {
  struct Row {
    std::uint16_t machine;
    bool is64, bigEndian;
    const char* name;
  };
  static constexpr Row kRows[] = {
      {62, true, false, "amd64"},     // EM_X86_64
      {3, false, false, "i386"},      // EM_386
      {183, true, false, "arm64"},    // EM_AARCH64
      {40, false, false, "armhf"},    // EM_ARM (Debian's current 32-bit ARM)
      {21, true, false, "ppc64el"},   // EM_PPC64
      {22, true, true, "s390x"},      // EM_S390
      {243, true, false, "riscv64"},  // EM_RISCV
      {258, true, false, "loong64"},  // EM_LOONGARCH
  };
  for (const Row& r : kRows) {
    // All three must match: machine 62 in a 32-bit file, or 21 with big-endian order, gives the
    // empty string rather than a near match.
    if (r.machine == machine && r.is64 == is64 && r.bigEndian == bigEndian) return r.name;
  }
  return "";
}

// Values are written as given, so each field other than the long description must already be a
// single line.
std::string DebControlText(const DebControl& c) {
  std::string t;
  t += "Package: " + c.package + "\n";
  t += "Version: " + c.version + "\n";
  t += "Architecture: " + c.architecture + "\n";
  t += "Maintainer: " + c.maintainer + "\n";
  t += "Installed-Size: " + std::to_string(c.installedSizeKiB) + "\n";
  // An empty dependency list leaves the field out instead of writing it without a value.
  if (!c.depends.empty()) t += "Depends: " + c.depends + "\n";
  t += "Section: " + c.section + "\n";
  t += "Priority: optional\n";
  t += "Description: " + c.synopsis + "\n";
  // Every line of the long text is indented; an empty one would end the
  // field (and the paragraph), so it is written as a lone dot.
  std::size_t start = 0;
  const std::string& d = c.longDescription;
  while (start < d.size()) {
    std::size_t end = d.find('\n', start);
    if (end == std::string::npos) end = d.size();
    std::string line = d.substr(start, end - start);
    // Trimming first makes a line of blanks, or the '\r' of a Windows line break, count as empty:
    // "a\n \r\nb" becomes " a", " ." and " b".
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.pop_back();
    }
    t += line.empty() ? " .\n" : " " + line + "\n";
    // For the last line this steps past the size and ends the loop; a final line break therefore
    // adds no " ." line.
    start = end + 1;
  }
  return t;
}

std::string DebDepends(const std::optional<std::string>& glibcVersion) {
  std::string d = "libwebkit2gtk-4.1-0";
  // For "2.34" the field reads "libwebkit2gtk-4.1-0, libc6 (>= 2.34)".
  if (glibcVersion) d += ", libc6 (>= " + *glibcVersion + ")";
  return d;
}

std::string DesktopEscape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      // Only a blank in first place needs the escape, because readers skip blanks after the '='
      // and would lose it. Blanks further on are kept as they are.
      out += "\\r";
    } else if (c == ' ' && i == 0) {
      out += "\\s";
    } else {
      out += c;
    }
  }
  return out;
}

std::string DesktopEntryText(const DesktopEntry& e) {
  std::string t = "[Desktop Entry]\n";
  t += "Type=Application\n";
  t += "Version=1.4\n";
  t += "Name=" + DesktopEscape(e.name) + "\n";
  if (!e.comment.empty()) t += "Comment=" + DesktopEscape(e.comment) + "\n";
  // The command goes in unescaped, unlike the strings around it, so exec must already be in the
  // form an Exec line takes.
  t += "Exec=" + e.exec + "\n";
  t += "Icon=" + DesktopEscape(e.icon) + "\n";
  t += "Terminal=false\n";
  // Escaping leaves ';' alone, so the separators of the list survive.
  t += "Categories=" + DesktopEscape(e.categories) + "\n";
  t += "StartupWMClass=" + DesktopEscape(e.wmClass) + "\n";
  // The format's SingleMainWindow key came with its version 1.5, which the
  // validators of current stable distributions still refuse; GNOME reads the
  // older name of the same promise, which every validator takes.
  t += "X-GNOME-SingleWindow=true\n";
  return t;
}

std::string PackageReadmeText(std::string_view title, std::string_view folder,
                              std::string_view archive, std::string_view exeName) {
  const std::string f(folder);
  const std::string x(exeName);
  std::string t;
  t += std::string(title) + "\n\n";
  t += "To start it, unpack this archive where you like (your home folder will do)\n";
  // Both commands are meant for the same directory: unpacking puts the folder there, and the
  // second line starts the program inside it.
  t += "and run the program \"" + x + "\" in the folder \"" + f + "\":\n\n";
  t += "    tar -xzf " + std::string(archive) + "\n";
  t += "    ./" + f + "/" + x + "\n\n";
  t += "It opens in a window of its own and brings its own web and database\n";
  t += "servers. The system needs a Linux desktop with WebKitGTK 4.1\n";
  t += "(on Debian and Ubuntu the package libwebkit2gtk-4.1-0, on Fedora\n";
  t += "webkit2gtk4.1, on Arch Linux webkit2gtk-4.1).\n\n";
  t += "Your data is kept in the folder's \"data\" when you unpacked it yourself;\n";
  t += "keep that folder when you unpack a newer version elsewhere. Unpacked by an\n";
  t += "administrator for everyone, the program keeps each user's data in that\n";
  t += "user's own folder (~/.local/share).\n";
  return t;
}

}  // namespace sitebox
