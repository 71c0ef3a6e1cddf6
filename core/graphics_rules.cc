#include "graphics_rules.h"

namespace sitebox {

GraphicsPlatform ChooseGraphicsPlatform(std::string_view gdkBackend,
                                        std::string_view waylandDisplay) {
  // GDK_BACKEND is a list in order of preference; its first entry decides.
  // A wildcard or an empty value leaves GTK's own order, Wayland first.
  const std::string_view first = gdkBackend.substr(0, gdkBackend.find(','));
  if (first == "x11") return GraphicsPlatform::kX11;
  if (first == "wayland") return GraphicsPlatform::kWayland;
  return waylandDisplay.empty() ? GraphicsPlatform::kX11 : GraphicsPlatform::kWayland;
}

GraphicsChoice ChooseGraphics(const GraphicsFacts& facts) {
  GraphicsChoice choice;
  if (!facts.userDmabuf && (!facts.eglWorks || facts.nvidia)) {
    choice.set.emplace_back(kDisableDmabufVar, "1");
  }
  if (!facts.eglWorks) {
    if (!facts.userCompositing) choice.set.emplace_back(kDisableCompositingVar, "1");
    choice.accelerationNever = facts.userCompositing.value_or("1") != "0";
  }
  return choice;
}

std::optional<std::pair<std::string, std::string>> ScreenGraphicsSwitch(
    bool x11, bool composited, const std::optional<std::string>& userDmabuf) {
  if (!x11 || composited || userDmabuf) return std::nullopt;
  return std::make_pair(std::string(kDisableDmabufVar), std::string("1"));
}

}  // namespace sitebox
