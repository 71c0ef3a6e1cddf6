/*
 * Checks the rules that decide how the window is drawn: which display platform GTK will use, which
 * renderer switches to set, and whether acceleration is given up. The rules get their facts as
 * arguments, so the tables can describe drivers and displays this machine lacks. The tests share
 * no state and need no order.
 */
#include "graphics_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sitebox {
namespace {

// The first name in the backend list decides, even against the display: "wayland,x11" without a
// Wayland display still gives Wayland. An empty list or "*" leaves it to the display variable.
TEST(GraphicsPlatformTest, FollowsGtksBackendChoice) {
  const struct {
    const char* backend;
    const char* wayland;
    GraphicsPlatform want;
  } cases[] = {
      {"", "", GraphicsPlatform::kX11},
      {"", "wayland-0", GraphicsPlatform::kWayland},  // GTK tries Wayland first
      {"x11", "wayland-0", GraphicsPlatform::kX11},
      {"x11,wayland", "wayland-0", GraphicsPlatform::kX11},
      {"wayland,x11", "", GraphicsPlatform::kWayland},
      {"*", "wayland-0", GraphicsPlatform::kWayland},
      {"*", "", GraphicsPlatform::kX11},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseGraphicsPlatform(c.backend, c.wayland), c.want)
        << "GDK_BACKEND=" << c.backend << " WAYLAND_DISPLAY=" << c.wayland;
  }
}

TEST(GraphicsChoiceTest, SwitchesOffOnlyWhatIsBrokenAndKeepsTheUsersOwnSettings) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  // Unset and "0" are different facts: unset lets the rule choose, while "0" is the user's own
  // answer and is left alone.
  const std::optional<std::string> unset;
  const struct {
    const char* what;
    GraphicsFacts facts;
    Vars set;
    bool never;
  } cases[] = {
      {"working EGL: nothing changes", {true, false, unset, unset}, {}, false},
      {"no EGL: both switches, no acceleration",
       {false, false, unset, unset},
       {{kDisableDmabufVar, "1"}, {kDisableCompositingVar, "1"}},
       true},
      {"NVIDIA: only the DMA-BUF renderer",
       {true, true, unset, unset},
       {{kDisableDmabufVar, "1"}},
       false},
      {"NVIDIA, the user wants DMA-BUF", {true, true, "0", unset}, {}, false},
      {"no EGL, the user set both", {false, false, "0", "1"}, {}, true},
      {"no EGL, the user asks for compositing",
       {false, false, unset, "0"},
       {{kDisableDmabufVar, "1"}},
       false},
  };
  for (const auto& c : cases) {
    const GraphicsChoice choice = ChooseGraphics(c.facts);
    // The vectors compare in order, so the DMA-BUF switch has to come before the compositing one.
    EXPECT_EQ(choice.set, c.set) << c.what;
    EXPECT_EQ(choice.accelerationNever, c.never) << c.what;
  }
}

TEST(GraphicsChoiceTest, AnUncompositedXScreenTakesTheRendererThatRedrawsExposedParts) {
  const std::optional<std::string> unset;
  const auto off = std::make_pair(std::string(kDisableDmabufVar), std::string("1"));
  EXPECT_EQ(ScreenGraphicsSwitch(true, false, unset), off);
  EXPECT_EQ(ScreenGraphicsSwitch(true, true, unset), std::nullopt);    // a compositing manager
  EXPECT_EQ(ScreenGraphicsSwitch(false, false, unset), std::nullopt);  // Wayland composites
  EXPECT_EQ(ScreenGraphicsSwitch(true, false, "0"), std::nullopt);     // the user's choice
}

}  // namespace
}  // namespace sitebox
