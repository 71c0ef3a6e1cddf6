#include "tray_click.h"

#include <gtest/gtest.h>

namespace sitebox {
namespace {

using A = TrayClickFilter::Action;
constexpr std::uint32_t kDct = 400;  // the desktop's double-click time in these cases

TEST(TrayClickFilterTest, SecondClickWithinDoubleClickTimePlus55IsHeldBack) {
  TrayClickFilter f(1000);
  EXPECT_EQ(f.LeftClick(1000, kDct), A::kCallHandler);
  EXPECT_EQ(f.LeftClick(1200, kDct), A::kBringForward);
  EXPECT_EQ(f.LeftClick(1454, kDct), A::kBringForward);  // deadline is 1455
  EXPECT_EQ(f.LeftClick(1455, kDct), A::kCallHandler);
  // Held-back clicks do not extend the interval: it starts at the last
  // click that reached the handler.
  EXPECT_EQ(f.LeftClick(1500, kDct), A::kBringForward);
  EXPECT_EQ(f.LeftClick(1910, kDct), A::kCallHandler);
}

TEST(TrayClickFilterTest, FirstClickIsNeverHeldBack) {
  TrayClickFilter f(0);
  EXPECT_EQ(f.LeftClick(0, kDct), A::kCallHandler);
}

TEST(TrayClickFilterTest, TickWrapNeitherBlocksForDaysNorLetsADoubleClickThrough) {
  constexpr std::uint32_t kNearWrap = 0xFFFFFF00u;  // 256 ms before the counter wraps
  TrayClickFilter f(kNearWrap - 5000);
  EXPECT_EQ(f.LeftClick(kNearWrap, kDct), A::kCallHandler);
  // 100 ms after the first click, across the wrap: still the same double click.
  EXPECT_EQ(f.LeftClick(kNearWrap + 100, kDct), A::kBringForward);
  f.Observe(0x10);  // the counter wrapped; the deadline lies 183 ms on
  EXPECT_EQ(f.LeftClick(0x10 + 150, kDct), A::kBringForward);
  EXPECT_EQ(f.LeftClick(0x10 + 200, kDct), A::kCallHandler);

  // A deadline set long before a wrap must not hold back the first click
  // after it, although the tick is now numerically far below it.
  TrayClickFilter g(0xFFFFF000u);
  EXPECT_EQ(g.LeftClick(0xFFFFF000u, kDct), A::kCallHandler);
  g.Observe(5);
  EXPECT_EQ(g.LeftClick(3000, kDct), A::kCallHandler);
}

}  // namespace
}  // namespace sitebox
