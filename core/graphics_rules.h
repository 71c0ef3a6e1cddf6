// When the browser engine's accelerated drawing is left alone and when it is
// switched off. WebKitGTK draws through EGL; where no EGL display can be had
// (no graphics driver, a virtual machine without 3D, a broken installation)
// its renderer aborts the whole process instead of drawing without it. The
// launcher tries EGL in a child first (utilities/graphics_probe.h) and, when
// it fails, starts WebKit with the switches that avoid the accelerated path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sitebox {

// WebKit's own switches, read from the environment by the process that makes
// the first view and inherited by its web processes.
inline constexpr const char* kDisableDmabufVar = "WEBKIT_DISABLE_DMABUF_RENDERER";
inline constexpr const char* kDisableCompositingVar = "WEBKIT_DISABLE_COMPOSITING_MODE";

// The EGL platform the windows will use, as GTK 3 chooses its backend: an
// explicit GDK_BACKEND first, else Wayland when a compositor is named, else X11.
enum class GraphicsPlatform { kX11, kWayland };
GraphicsPlatform ChooseGraphicsPlatform(std::string_view gdkBackend,
                                        std::string_view waylandDisplay);

struct GraphicsFacts {
  bool eglWorks = true;  // an EGL display could be made and initialised
  bool nvidia = false;   // NVIDIA's own driver is loaded (/proc/driver/nvidia)
  // The user's own values of the two switches; unset when absent.
  std::optional<std::string> userDmabuf;
  std::optional<std::string> userCompositing;
};

struct GraphicsChoice {
  // Variables to set, name and value; a variable the user set is never here.
  std::vector<std::pair<std::string, std::string>> set;
  // The views' hardware-acceleration policy is "never".
  bool accelerationNever = false;
};

// Without EGL both switches go on and the views never accelerate. NVIDIA's
// driver draws with EGL but its DMA-BUF buffers are the usual cause of blank
// or crashing WebKit windows there, so that renderer is off by default, as
// other WebKitGTK programs do. What the user set stays as set: a user who
// asks for compositing ("0") keeps the views' policy as well.
GraphicsChoice ChooseGraphics(const GraphicsFacts& facts);

// The switch the screen calls for, chosen once the display is open and
// before the first view. On an X screen that no compositing manager
// redirects, a window that closes over a view (a message box) exposes it, and
// WebKit's DMA-BUF renderer on GTK 3 does not draw the exposed part again: it
// stays the window's grey until the page changes there. The shared-memory
// renderer draws it again, so it is the one used there, unless the user
// chose (`userDmabuf` set).
std::optional<std::pair<std::string, std::string>> ScreenGraphicsSwitch(
    bool x11, bool composited, const std::optional<std::string>& userDmabuf);

}  // namespace sitebox
