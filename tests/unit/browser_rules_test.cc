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

}  // namespace
}  // namespace sitebox
