// The desktop's settings as an X session publishes them (the XSETTINGS
// protocol): a block of named values that the settings daemon keeps on a
// window of its own, which GTK reads for its window scale, its font
// resolution and more. The plain X splash reads the window scale here, so
// that it comes up as large as the GTK windows around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sitebox {

// The integer setting `name` of an XSETTINGS block; nothing when the block
// holds none of that name and kind or is cut short or malformed before it.
std::optional<std::int32_t> XSettingsInteger(std::string_view block, std::string_view name);

// The window scale GTK takes on X: GDK_SCALE's (`gdkScale`, nullptr when it
// is not set; WindowScaleFromEnv) when it is set, else the desktop's
// Gdk/WindowScalingFactor when there is one, else 1; at most
// kMaxWindowScale.
int WindowScaleOnX(const char* gdkScale, std::optional<std::int32_t> desktopFactor);

}  // namespace sitebox
