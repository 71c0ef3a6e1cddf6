/*
 * Checks pixel arithmetic against worked numbers: the rectangles in the band, the status panel
 * widths, a popup's frame and client size, and the scale read from a piece of text. The expected
 * values fix the gaps, the clamps at zero and the direction of rounding. The tests share no state:
 * they pass in plain numbers or text and compare what comes back.
 */
#include "window_geometry.h"

#include <gtest/gtest.h>

namespace sitebox {
namespace {

TEST(BandLayoutTest, GoAtTheRightAddressBetween) {
  BandInput in{.panelClientWidth = 1000,
               .panelClientHeight = 52,
               .toolbarLeft = 0,
               .toolbarWidth = 420,
               .goWidth = 55,
               .goHeight = 26,
               .addressHeight = 23};
  BandLayout l = LayoutBand(in);
  // Go ends 4 short of the right edge, 1000 - 55 - 4 = 941, and is centred in height: (52 - 26) /
  // 2 = 13.
  EXPECT_EQ(l.go, (Rect{941, 13, 55, 26}));
  // The box starts 8 past the toolbar, at 428, and stops 4 before Go: 941 - 4 - 428 = 509. The
  // gaps 8 + 4 + 4 make the 16 of the next test.
  EXPECT_EQ(l.address, (Rect{428, 14, 509, 23}));  // (52-23) div 2 = 14
}

TEST(BandLayoutTest, NarrowBandLeavesTheAddressBoxNoRoomNeverANegativeWidth) {
  // At client width = toolbar right + Go width + 16 the width is exactly 0.
  for (int width : {420 + 55 + 16, 420 + 55, 10}) {
    BandInput in{.panelClientWidth = width,
                 .panelClientHeight = 52,
                 .toolbarWidth = 420,
                 .goWidth = 55,
                 .goHeight = 26,
                 .addressHeight = 23};
    // Unclamped, width 475 would give -16 and width 10 would give -481.
    EXPECT_EQ(LayoutBand(in).address.width, 0) << width;
  }
  BandInput in{.panelClientWidth = 420 + 55 + 17,
               .panelClientHeight = 52,
               .toolbarWidth = 420,
               .goWidth = 55,
               .goHeight = 26,
               .addressHeight = 23};
  EXPECT_EQ(LayoutBand(in).address.width, 1);
}

TEST(StatusPanelsTest, FirstPanelTakesTheRest) {
  EXPECT_EQ(LayoutStatusPanels(1000).panel0, 720);
  EXPECT_EQ(LayoutStatusPanels(1000).panel1, 200);
  EXPECT_EQ(LayoutStatusPanels(1000).panel2, 80);
  // 100 - 200 - 80 would be -180, so the first panel is held at 0.
  EXPECT_EQ(LayoutStatusPanels(100).panel0, 0);
}

TEST(PopupPlacementTest, FollowsTheRequestedFeatures) {
  // The frame adds fw and fh to the client area: 400 + 2 = 402 wide and, with both bars, 300 + 56
  // + 22 + 24 = 402 high.
  const int band = 56, status = 22, fw = 2, fh = 24;
  struct Case {
    const char* name;
    PopupRequest req;
    PopupPlacement want;
  };
  // Without a position a requested size is dropped, and the default is centred on the 1024x768
  // screen: (1024 - 800) / 2 = 112, (768 - 600) / 2 = 84.
  const Case cases[] = {
      {"no position: 800x600 outer, centred, all bars",
       {},
       {{112, 84, 800, 600}, 798, 576, true, true}},
      {"size without position is the default too",
       {.hasSize = true, .width = 300, .height = 200},
       {{112, 84, 800, 600}, 798, 576, true, true}},
      {"all bars",
       {.hasPosition = true, .hasSize = true, .left = 100, .top = 50, .width = 400, .height = 300},
       {{100, 50, 402, 300 + band + status + fh}, 400, 300 + band + status, true, true}},
      {"no location: no band",
       {.hasPosition = true,
        .hasSize = true,
        .left = 100,
        .top = 50,
        .width = 400,
        .height = 300,
        .locationbar = false},
       {{100, 50, 402, 300 + status + fh}, 400, 300 + status, false, true}},
      {"no menubar: no band; no status",
       {.hasPosition = true,
        .hasSize = true,
        .left = 0,
        .top = 0,
        .width = 400,
        .height = 300,
        .menubar = false,
        .statusbar = false},
       {{0, 0, 402, 300 + fh}, 400, 300, false, false}},
      {"position without size: default size at the position",
       {.hasPosition = true, .left = 10, .top = 20, .toolbar = false},
       {{10, 20, 800, 600}, 798, 576, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PopupPlacement p = PlacePopup(c.req, 1024, 768, band, status, fw, fh);
    EXPECT_EQ(p.frame, c.want.frame);
    EXPECT_EQ(p.clientWidth, c.want.clientWidth);
    EXPECT_EQ(p.clientHeight, c.want.clientHeight);
    EXPECT_EQ(p.showBand, c.want.showBand);
    EXPECT_EQ(p.showStatus, c.want.showStatus);
  }
}

TEST(PopupPlacementTest, CentringTruncatesTowardZero) {
  EXPECT_EQ(CentreOffset(1025, 800), 112);
  EXPECT_EQ(CentreOffset(700, 800), -50);
  // -99 / 2 truncates to -49; a right shift would round down to -50.
  EXPECT_EQ(CentreOffset(701, 800), -49);
}

// The window scale the plain X splash takes from GDK_SCALE, as GTK reads it.
TEST(WindowScaleTest, ReadsGdkScaleAsGtkDoes) {
  // Reading stops at the first character that cannot continue the number, and the result is held
  // to 1..8, even for the last value, which overflows 64 bits.
  const struct {
    const char* value;
    int scale;
  } cases[] = {
      {nullptr, 1}, {"", 1},    {"1", 1},  {"2", 2},  {" 2", 2},
      {"+3", 3},    {"2.5", 2}, {"2x", 2}, {"0", 1},  {"-2", 1},
      {"abc", 1},   {"8", 8},   {"9", 8},  {"40", 8}, {"99999999999999999999", 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowScaleFromEnv(c.value), c.scale) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace sitebox
