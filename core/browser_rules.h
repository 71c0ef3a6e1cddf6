// Rules of the browser's own parts that hold no widgets: the zoom steps, the
// find bar's position among the matches, the names a download is written
// under, when a crashed page is loaded again and when a page prints without
// the print dialog.
#pragma once

#include <cstddef>
#include <optional>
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

// Printing without the dialog, for the tills and front desks that print a
// receipt or a label for every sale: Config.ini's `silentprint` and
// `printer` (a print queue's name; empty: the system's default printer).
struct SilentPrintConfig {
  bool on = false;
  std::string printer;
};
// Unlike the other flags of Config.ini, `silentprint` is off when it is
// missing: a product that does not ask for it keeps the print dialog.
SilentPrintConfig ReadSilentPrintConfig(std::string_view silentprint, std::string_view printer);

// Only the page's own window.print() on a page of the product's own site
// prints at once; the user's Ctrl+P, and every other site's page, shows the
// dialog, so no page from elsewhere can put paper through the printer.
inline bool PrintsWithoutDialog(const SilentPrintConfig& config, bool pageAsked, bool ownSite) {
  return config.on && pageAsked && ownSite;
}

// The paper a page asks for with CSS @page, in millimetres, which a print
// without the dialog is given, as no one is there to choose the paper: a
// 58 or 80 mm roll, a label. The margins are the @page rule's, 0 where it
// names none.
struct PagePaper {
  double widthMm = 0;
  double heightMm = 0;
  double topMm = 0, rightMm = 0, bottomMm = 0, leftMm = 0;
};
// A CSS length in millimetres: "80mm", "8cm", "3.15in", "226.77pt", "20pc",
// "302px" (96 to the inch), "320Q", or a bare "0"; nothing otherwise
// (percentages, "auto", negative lengths).
std::optional<double> CssLengthMm(std::string_view length);
// The @page rule as the page's script reports it at window.print(): the
// `size` value, then margin-top, -right, -bottom and -left, separated by
// ';' (each possibly empty). `size` is one or two lengths, a paper name
// (A5, A4, A3, B5, B4, JIS-B5, JIS-B4, letter, legal, ledger) and/or
// "portrait" or "landscape". Nothing when the page names no size of its
// own ("auto", an orientation alone, nothing usable): the printer's paper.
std::optional<PagePaper> ParsePagePaper(std::string_view report);

}  // namespace sitebox
