#include "browser_rules.h"

#include <algorithm>
#include <iterator>

namespace sitebox {

namespace {
// Levels come back from the engine as floating-point values that may differ
// from the step in the last digits.
constexpr double kSame = 0.005;
}  // namespace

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
  count_ = count > 0 ? count : 0;
  index_ = count_ > 0 ? 1 : 0;
}

void FindPosition::Next() {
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

}  // namespace sitebox
