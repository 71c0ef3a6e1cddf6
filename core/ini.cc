/*
 * Reads and edits profile text held in memory. Every operation splits the text into lines anew and
 * classifies them with ParseLine; Read, Write and Delete let Locate find the section and key
 * first, so no state is kept between calls. Line and Parsed hold offsets and views into the
 * caller's text, which must outlive them; Read, SectionKeys and Sections copy what they return.
 * Edits build a new string from the stretches around one line, so line indexes of the old text do
 * not apply to the result.
 */
#include "ini.h"

#include <algorithm>
#include <cctype>

namespace sitebox::ini {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// One physical line of the text: [begin, contentEnd) is the text without its
// line break, [begin, end) includes the break ("\n" or "\r\n") when present.
struct Line {
  std::size_t begin;
  std::size_t contentEnd;
  std::size_t end;
};

// The lines cover the text without gaps, each beginning where the one before ends, so edits can
// copy around a line by its offsets. "a\r\nb" gives {0, 1, 3} and {3, 4, 4}. Empty text gives no
// lines, and a final line break opens no extra empty one.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back({pos, text.size(), text.size()});
      break;
    }
    std::size_t contentEnd = nl;
    // Without the test against pos, a text starting with '\n' would be read one place before its
    // first byte.
    if (contentEnd > pos && text[contentEnd - 1] == '\r') --contentEnd;
    lines.push_back({pos, contentEnd, nl + 1});
    pos = nl + 1;
  }
  return lines;
}

enum class Kind { kOther, kSection, kKey };

struct Parsed {
  Kind kind = Kind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, raw (untrimmed)
};

Parsed ParseLine(std::string_view content) {
  Parsed p;
  std::string_view t = TrimBlanks(content);
  if (t.empty() || t.front() == ';') return p;
  if (t.front() == '[') {
    std::size_t close = t.find(']');
    // A '[' without a ']' makes the line neither section nor key, even when it holds a '='. Text
    // after the ']' is ignored.
    if (close == std::string_view::npos) return p;
    p.kind = Kind::kSection;
    p.name = TrimBlanks(t.substr(1, close - 1));
    return p;
  }
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = Kind::kKey;
  p.name = TrimBlanks(t.substr(0, eq));
  p.value = t.substr(eq + 1);
  return p;
}

// Where a section's lines are, by line index: `header` is the section line,
// `lastEntry` the last non-blank line before the next section (the header when
// the section is empty), `keyLine` the first line of the wanted key.
struct SectionSpan {
  std::optional<std::size_t> header;
  std::size_t lastEntry = 0;
  std::optional<std::size_t> keyLine;
};

SectionSpan Locate(std::string_view text, const std::vector<Line>& lines, std::string_view section,
                   std::string_view key) {
  SectionSpan span;
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view content = text.substr(lines[i].begin, lines[i].contentEnd - lines[i].begin);
    Parsed p = ParseLine(content);
    if (p.kind == Kind::kSection) {
      // Whatever section comes next ends the search, so keys in a second section of the same name
      // are not found.
      if (inside) break;  // the first matching section ends here
      if (NameEquals(p.name, section)) {
        inside = true;
        span.header = i;
        span.lastEntry = i;
      }
      continue;
    }
    if (!inside) continue;
    // Comment lines count as entries too, so a new key lands after them, but before the blank
    // lines that set off the next section.
    if (!TrimBlanks(content).empty()) span.lastEntry = i;
    if (p.kind == Kind::kKey && !span.keyLine && NameEquals(p.name, key)) span.keyLine = i;
  }
  return span;
}

// The line break this text already uses, so an edited file keeps its ends.
std::string_view LineBreakOf(std::string_view text) {
  std::size_t nl = text.find('\n');
  if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') return "\r\n";
  return "\n";
}

std::string KeyLine(std::string_view key, std::string_view value) {
  std::string s(key);
  s += '=';
  s += value;
  return s;
}

}  // namespace

bool NameEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter because tolower is undefined for a negative char other than EOF,
           // which bytes above 0x7f can be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::string> Read(std::string_view text, std::string_view section,
                                std::string_view key) {
  std::vector<Line> lines = SplitLines(text);
  SectionSpan span = Locate(text, lines, section, key);
  if (!span.keyLine) return std::nullopt;
  const Line& l = lines[*span.keyLine];
  std::string_view v = TrimBlanks(ParseLine(text.substr(l.begin, l.contentEnd - l.begin)).value);
  // The outer blanks are gone by now, so blanks inside the quotes survive. The length test keeps a
  // lone quote from being taken for both ends of a pair.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  // The cut comes after the quotes are removed, so they do not count towards the limit.
  if (v.size() > kMaxIniValue) v = v.substr(0, kMaxIniValue);
  return std::string(v);
}

std::string Write(std::string_view text, std::string_view section, std::string_view key,
                  std::string_view value) {
  std::vector<Line> lines = SplitLines(text);
  SectionSpan span = Locate(text, lines, section, key);
  std::string_view br = LineBreakOf(text);
  std::string out;
  out.reserve(text.size() + key.size() + value.size() + section.size() + 8);

  if (span.keyLine) {
    const Line& l = lines[*span.keyLine];
    out.append(text.substr(0, l.begin));
    out += KeyLine(key, value);
    // Copying on from contentEnd carries over the line's own break, or its absence at the end of
    // the text.
    out.append(text.substr(l.contentEnd));
    return out;
  }
  if (span.header) {
    // Adding j=2 to section a of "[a]\nk=1\n\n[b]" gives "[a]\nk=1\nj=2\n\n[b]".
    const Line& l = lines[span.lastEntry];
    out.append(text.substr(0, l.end));
    if (l.end == l.contentEnd) out += br;  // the last line had no break yet
    out += KeyLine(key, value);
    out += br;
    out.append(text.substr(l.end));
    return out;
  }
  out.append(text);
  if (!out.empty() && out.back() != '\n') out += br;
  out += '[';
  out += section;
  out += ']';
  out += br;
  out += KeyLine(key, value);
  out += br;
  return out;
}

std::string Delete(std::string_view text, std::string_view section, std::string_view key) {
  std::vector<Line> lines = SplitLines(text);
  SectionSpan span = Locate(text, lines, section, key);
  if (!span.keyLine) return std::string(text);
  const Line& l = lines[*span.keyLine];
  std::string out(text.substr(0, l.begin));
  out.append(text.substr(l.end));
  return out;
}

std::vector<std::string> SectionKeys(std::string_view text, std::string_view section) {
  std::vector<std::string> names;
  // Characters taken so far, terminators included. Names of nine letters take 10 each, so 1638 of
  // them fit (16380) and the next one ends the list.
  std::size_t used = 0;
  bool inside = false;
  for (const Line& l : SplitLines(text)) {
    Parsed p = ParseLine(text.substr(l.begin, l.contentEnd - l.begin));
    if (p.kind == Kind::kSection) {
      if (inside) break;
      inside = NameEquals(p.name, section);
      continue;
    }
    if (!inside || p.kind != Kind::kKey) continue;
    // Each name takes its length plus a terminator; the list ends with one more.
    if (used + p.name.size() + 1 >= kSectionNamesBuffer) break;
    used += p.name.size() + 1;
    names.emplace_back(p.name);
  }
  return names;
}

std::vector<std::string> Sections(std::string_view text) {
  std::vector<std::string> names;
  for (const Line& l : SplitLines(text)) {
    Parsed p = ParseLine(text.substr(l.begin, l.contentEnd - l.begin));
    if (p.kind != Kind::kSection) continue;
    bool seen = std::any_of(names.begin(), names.end(),
                            [&](const std::string& n) { return NameEquals(n, p.name); });
    if (!seen) names.emplace_back(p.name);
  }
  return names;
}

}  // namespace sitebox::ini
