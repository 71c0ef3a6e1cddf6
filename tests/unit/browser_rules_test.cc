#include "browser_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace sitebox {
namespace {

TEST(ZoomTest, StepsLikeADesktopBrowserAndStopsAtTheEnds) {
  const struct {
    double level, in, out;
  } cases[] = {
      {1.0, 1.1, 0.9},  {0.9, 1.0, 0.8},    {0.3, 0.5, 0.3},
      {3.0, 3.0, 2.4},  {1.3333, 1.5, 1.2},  // the engine's own rounding of a step is that step
      {1.05, 1.1, 1.0},                      // between steps: the nearest one in the direction
      {0.2, 0.3, 0.2},                       // below the range: in goes to the first step
      {5.0, 5.0, 3.0},                       // above it: out comes back into the range
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ZoomIn(c.level), c.in) << c.level;
    EXPECT_DOUBLE_EQ(ZoomOut(c.level), c.out) << c.level;
  }
  // Going in from the default and back out again returns to it.
  double level = kZoomDefault;
  for (int i = 0; i < 20; ++i) level = ZoomIn(level);
  EXPECT_DOUBLE_EQ(level, 3.0);
  for (int i = 0; i < 20; ++i) level = ZoomOut(level);
  EXPECT_DOUBLE_EQ(level, 0.3);
}

TEST(FindPositionTest, WrapsAroundBothWaysAndANewSearchStartsAtTheFirstMatch) {
  FindPosition p;
  EXPECT_EQ(p.Index(), 0);
  p.Next();
  p.Previous();
  EXPECT_EQ(p.Index(), 0) << "no match: nowhere to go";
  p.Found(3);
  EXPECT_EQ(p.Index(), 1);
  p.Previous();
  EXPECT_EQ(p.Index(), 3);
  p.Next();
  EXPECT_EQ(p.Index(), 1);
  p.Next();
  p.Next();
  EXPECT_EQ(p.Index(), 3);
  p.Found(1);
  p.Next();
  EXPECT_EQ(p.Index(), 1);
  EXPECT_EQ(p.Count(), 1);
  p.Found(-1);
  EXPECT_EQ(p.Count(), 0);
  EXPECT_EQ(p.Index(), 0);
}

TEST(DownloadNameTest, KeepsOnlyAUsableLastComponent) {
  const struct {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"report.csv", "report.csv"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\x\\data.sql", "data.sql"},
      {"a\nb\x01.txt", "ab.txt"},
      {"  表格 1.xls ", "表格 1.xls"},
      {"", "download"},
      {"..", "download"},
      {"dir/", "download"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeDownloadName(c.suggested), c.name) << c.suggested;
  EXPECT_EQ(PartialDownloadPath("/home/u/下载/a.zip"), "/home/u/下载/a.zip.part");
}

TEST(CrashRuleTest, OneReloadThenTheFailurePage) {
  EXPECT_TRUE(ReloadAfterCrash(1));
  EXPECT_FALSE(ReloadAfterCrash(2));
  EXPECT_FALSE(ReloadAfterCrash(3));
  EXPECT_FALSE(NoPageAfterCrash(1));
  EXPECT_FALSE(NoPageAfterCrash(2)) << "the second end shows the failure page";
  EXPECT_TRUE(NoPageAfterCrash(3)) << "the failure page's own process ended";
}

TEST(SilentPrintRuleTest, OnlyTheOwnSitesWindowPrintGoesWithoutTheDialogAndOnlyWhenAskedFor) {
  // silentprint is off when missing, unlike the other flags.
  EXPECT_FALSE(ReadSilentPrintConfig("", "").on);
  EXPECT_FALSE(ReadSilentPrintConfig("0", "till").on);
  EXPECT_TRUE(ReadSilentPrintConfig("1", "").on);
  EXPECT_EQ(ReadSilentPrintConfig("1", "till").printer, "till");
  const SilentPrintConfig on{.on = true, .printer = ""}, off{};
  const struct {
    const SilentPrintConfig& config;
    bool pageAsked, ownSite, silent;
  } cases[] = {
      {on, true, true, true},
      {on, false, true, false},  // Ctrl+P asks
      {on, true, false, false},  // another site's page asks
      {off, true, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintsWithoutDialog(c.config, c.pageAsked, c.ownSite), c.silent)
        << c.config.on << c.pageAsked << c.ownSite;
  }
}

TEST(PagePaperTest, ReadsTheSizeAndMarginsOfTheAtPageRule) {
  const struct {
    const char* report;
    double width, height, top, right, bottom, left;
  } cases[] = {
      {"80mm 150mm;3mm;3mm;3mm;3mm", 80, 150, 3, 3, 3, 3},
      {"58mm 100mm;0px;;;", 58, 100, 0, 0, 0, 0},  // margins the rule leaves out are 0
      {"8cm 2in;1cm;0.5in;72pt;6pc", 80, 50.8, 10, 12.7, 25.4, 25.4},
      {"96px;;;;", 25.4, 25.4, 0, 0, 0, 0},  // one length: a square
      {"A4", 210, 297, 0, 0, 0, 0},          // no margins reported at all
      {"a4 landscape;;;;", 297, 210, 0, 0, 0, 0},
      {"landscape letter", 279.4, 215.9, 0, 0, 0, 0},
      {"100mm 50mm portrait;;;;", 50, 100, 0, 0, 0, 0},
      {"62mm 29mm;2mm;;;", 62, 29, 2, 0, 0, 0},    // a label, wider than high
      {"400Q 100mm;5%;;;", 100, 100, 0, 0, 0, 0},  // a margin in % is not a length
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    const auto paper = ParsePagePaper(c.report);
    ASSERT_TRUE(paper.has_value());
    EXPECT_NEAR(paper->widthMm, c.width, 1e-9);
    EXPECT_NEAR(paper->heightMm, c.height, 1e-9);
    EXPECT_NEAR(paper->topMm, c.top, 1e-9);
    EXPECT_NEAR(paper->rightMm, c.right, 1e-9);
    EXPECT_NEAR(paper->bottomMm, c.bottom, 1e-9);
    EXPECT_NEAR(paper->leftMm, c.left, 1e-9);
  }
  // No size of the page's own: the printer's paper.
  for (const char* report :
       {"", ";1mm;1mm;1mm;1mm", "auto;;;;", "landscape;;;;", "A4 80mm", "80mm 150mm 10mm",
        "0mm 10mm", "-80mm 150mm", "80 150", "huge", "80mm 150%"}) {
    EXPECT_FALSE(ParsePagePaper(report).has_value()) << report;
  }
}

}  // namespace
}  // namespace sitebox
