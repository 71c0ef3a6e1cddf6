// Rules of the browser's own parts that hold no widgets: the zoom steps, the
// find bar's position among the matches, the names a download is written
// under, and when a crashed page is loaded again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sitebox {

// Zoom levels as a desktop browser steps through them, 30 % to 300 %.
inline constexpr double kZoomSteps[] = {0.3, 0.5,  0.67, 0.8, 0.9, 1.0, 1.1,
                                        1.2, 1.33, 1.5,  1.7, 2.0, 2.4, 3.0};
inline constexpr double kZoomDefault = 1.0;
// The next step above (below) `level`; a level between steps goes to the
// nearest step in that direction; the ends stay where they are.
double ZoomIn(double level);
double ZoomOut(double level);

// Where the find bar stands among the matches of its text. The search wraps
// around in both directions.
class FindPosition {
 public:
  // A new search found `count` matches and shows the first.
  void Found(int count);
  void Next();
  void Previous();
  void Clear() { Found(0); }
  int Index() const { return index_; }  // 1-based; 0 with no match
  int Count() const { return count_; }

 private:
  int index_ = 0;
  int count_ = 0;
};

// The last path component of the name a server or a page suggested for a
// download, without control characters; "download" when nothing usable is
// left ("", ".", "..").
std::string SafeDownloadName(std::string_view suggested);
// The name a download is written under until it is complete, beside the
// chosen file, so that a failed download never leaves a partial file under
// the name the user chose.
std::string PartialDownloadPath(std::string_view finalPath);

// A page whose web process ended is loaded again once; the next end in a
// row, before a page has loaded, shows the failure page instead.
inline bool ReloadAfterCrash(int crashesInARow) {
  return crashesInARow < 2;
}
// The failure page needs a web process as well; when that one ends too (a
// third end in a row), no page can be shown at all and the window says why
// with a widget of its own instead of starting yet another process.
inline bool NoPageAfterCrash(int crashesInARow) {
  return crashesInARow > 2;
}

}  // namespace sitebox
