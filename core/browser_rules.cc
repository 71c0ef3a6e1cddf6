/*
 * Works out, with no widget involved, what the browser shows or does next: the neighbouring zoom
 * level, the current search match, a download's file name, when printing skips the dialog and
 * which paper a page gets. Apart from FindPosition, which carries its count and index from call to
 * call, the results depend on the arguments alone. ParsePagePaper cuts a page's report with Split
 * and Words and has CssLengthMm read each length.
 */
#include "browser_rules.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <vector>

#include "cmdline.h"
#include "config_text.h"
#include "ini.h"

namespace sitebox {

namespace {
// Levels come back from the engine as floating-point values that may differ
// from the step in the last digits.
constexpr double kSame = 0.005;
}  // namespace

// Adding kSame keeps a level of 1.0999 from counting as below 1.1: it goes on to 1.2. A level
// above the last step is returned as it is, since max never lowers it.
double ZoomIn(double level) {
  for (double step : kZoomSteps) {
    if (step > level + kSame) return step;
  }
  return std::max(level, kZoomSteps[std::size(kZoomSteps) - 1]);
}

double ZoomOut(double level) {
  for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it) {
    if (*it < level - kSame) return *it;
  }
  return std::min(level, kZoomSteps[0]);
}

void FindPosition::Found(int count) {
  // A negative count is taken as no match, so index_ lies in 1..count_, or is 0 when count_ is 0.
  count_ = count > 0 ? count : 0;
  index_ = count_ > 0 ? 1 : 0;
}

void FindPosition::Next() {
  // With three matches, 3 % 3 + 1 leads from the last back to 1; the test also keeps the remainder
  // from dividing by zero.
  if (count_ > 0) index_ = index_ % count_ + 1;
}

void FindPosition::Previous() {
  if (count_ > 0) index_ = index_ <= 1 ? count_ : index_ - 1;
}

std::string SafeDownloadName(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested = suggested.substr(slash + 1);
  }
  std::string name;
  for (char c : suggested) {
    // Where char is signed, a UTF-8 byte of 0x80 or more would compare as negative and be dropped
    // like a control character.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    name += c;
  }
  // Blanks around the name come from sloppy headers; a name of dots names
  // no file.
  while (!name.empty() && name.back() == ' ') name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return "download";
  return name;
}

std::string PartialDownloadPath(std::string_view finalPath) {
  return std::string(finalPath) + ".part";
}

SilentPrintConfig ReadSilentPrintConfig(std::string_view silentprint, std::string_view printer) {
  return {.on = !silentprint.empty() && IsFlagOn(silentprint), .printer = std::string(printer)};
}

namespace {

// Keeps empty parts: "a4;;5mm" makes three, and an empty text makes one. The parts are views into
// `text`, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == by) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::string_view part : Split(text, ' ')) {
    if (!part.empty()) words.push_back(part);
  }
  return words;
}

struct NamedPaper {
  std::string_view name;
  double widthMm, heightMm;
};
// CSS Paged Media's page-size names, portrait.
constexpr NamedPaper kNamedPapers[] = {
    {"a5", 148, 210},         {"a4", 210, 297},         {"a3", 297, 420},
    {"b5", 176, 250},         {"b4", 250, 353},         {"jis-b5", 182, 257},
    {"jis-b4", 257, 364},     {"letter", 215.9, 279.4}, {"legal", 215.9, 355.6},
    {"ledger", 279.4, 431.8},
};

}  // namespace

std::optional<double> CssLengthMm(std::string_view length) {
  const std::string text = AsciiLower(length);
  double value = 0;
  const char* end = text.data() + text.size();
  // Parsing stops at the first character that is no part of the number, so the remainder is the
  // unit: "3.15in" leaves "in" and gives 3.15 * 25.4 = 80.01 mm.
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || value < 0) return std::nullopt;
  const std::string_view unit(rest, static_cast<std::size_t>(end - rest));
  static constexpr std::pair<std::string_view, double> kUnits[] = {
      {"mm", 1.0},      {"cm", 10.0},      {"in", 25.4}, {"pt", 25.4 / 72},
      {"pc", 25.4 / 6}, {"px", 25.4 / 96}, {"q", 0.25},
  };
  for (const auto& [name, mm] : kUnits) {
    if (unit == name) return value * mm;
  }
  if (unit.empty() && value == 0) return 0.0;
  return std::nullopt;
}

std::optional<PagePaper> ParsePagePaper(std::string_view report) {
  const std::vector<std::string_view> fields = Split(report, ';');
  // Held in a local because the words and `orientation` are views into it.
  const std::string size = fields.empty() ? std::string() : AsciiLower(fields[0]);
  std::vector<double> lengths;
  std::optional<NamedPaper> named;
  std::string_view orientation;
  for (std::string_view word : Words(size)) {
    if (word == "portrait" || word == "landscape") {
      orientation = word;
    } else if (auto mm = CssLengthMm(word)) {
      lengths.push_back(*mm);
    } else {
      const auto* paper = std::find_if(std::begin(kNamedPapers), std::end(kNamedPapers),
                                       [&](const NamedPaper& p) { return p.name == word; });
      if (paper == std::end(kNamedPapers)) return std::nullopt;
      named = *paper;
    }
  }
  PagePaper paper;
  // A single length serves as both sides: "80mm" is 80 by 80. Three lengths, or a length beside a
  // paper name, give nothing.
  if (lengths.size() == 1 || lengths.size() == 2) {
    if (named) return std::nullopt;
    paper.widthMm = lengths[0];
    paper.heightMm = lengths.back();
  } else if (lengths.empty() && named) {
    paper.widthMm = named->widthMm;
    paper.heightMm = named->heightMm;
  } else {
    return std::nullopt;
  }
  if (paper.widthMm <= 0 || paper.heightMm <= 0) return std::nullopt;
  // Swaps only when the sides contradict the word: "a4 landscape" turns 210 by 297 into 297 by
  // 210. The margins are read afterwards and are not turned with the paper.
  if ((orientation == "landscape" && paper.widthMm < paper.heightMm) ||
      (orientation == "portrait" && paper.widthMm > paper.heightMm)) {
    std::swap(paper.widthMm, paper.heightMm);
  }
  double* margins[] = {&paper.topMm, &paper.rightMm, &paper.bottomMm, &paper.leftMm};
  // A margin that is missing or unreadable keeps its 0: "a4;10mm;;5mm" sets the top to 10 and the
  // bottom to 5.
  for (std::size_t i = 0; i < 4 && i + 1 < fields.size(); ++i) {
    const std::string_view field = ini::TrimBlanks(fields[i + 1]);
    if (auto mm = CssLengthMm(field)) *margins[i] = *mm;
  }
  return paper;
}

}  // namespace sitebox
