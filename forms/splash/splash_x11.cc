#include "splash_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "splash/splash_image.h"
#include "trace.h"
#include "window_geometry.h"
#include "xsettings.h"

namespace sitebox::forms {

namespace {

// GTK's default theme paints window backgrounds in this colour; the GTK
// splash shows it through a picture's transparent parts, and so does this one.
constexpr std::uint8_t kBackground[3] = {0xf6, 0xf5, 0xf4};

struct Area {
  int x, y, width, height;
};

// The primary monitor as GTK reports it: the one marked primary, else the
// first, else the whole screen.
Area PrimaryMonitor(Display* display, Window root) {
  const int screen = DefaultScreen(display);
  Area area{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(display, &event, &error) || !XRRQueryVersion(display, &major, &minor) ||
      major * 100 + minor < 105) {
    return area;
  }
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
  if (monitors == nullptr) return area;
  int pick = 0;
  for (int i = 0; i < count; ++i) {
    if (monitors[i].primary) pick = i;
  }
  if (count > 0) {
    area = {monitors[pick].x, monitors[pick].y, monitors[pick].width, monitors[pick].height};
  }
  XRRFreeMonitors(monitors);
  return area;
}

// The desktop's window scale from its settings daemon (XSETTINGS), where
// one runs; GTK takes it from there when GDK_SCALE is not set.
std::optional<std::int32_t> DesktopWindowScale(Display* display, int screen) {
  const std::string selection = "_XSETTINGS_S" + std::to_string(screen);
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False));
  if (owner == None) return std::nullopt;
  // The daemon may end between the two requests: its window's going is
  // no error that should end the splash, which Xlib's handler would do.
  XSync(display, False);
  static bool failed;
  failed = false;
  const auto previous = XSetErrorHandler(+[](Display*, XErrorEvent*) {
    failed = true;
    return 0;
  });
  const Atom settings = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, owner, settings, 0, 0x10000, False, settings,
                                        &type, &format, &items, &after, &data);
  XSync(display, False);
  XSetErrorHandler(previous);
  std::optional<std::int32_t> factor;
  if (status == Success && !failed && data != nullptr && format == 8) {
    factor = XSettingsInteger(
        std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(items)),
        "Gdk/WindowScalingFactor");
  }
  if (data != nullptr) XFree(data);
  return factor;
}

// Where one colour channel sits in a true-colour pixel, and how wide it is.
struct ChannelPlace {
  explicit ChannelPlace(unsigned long mask) {
    while (mask != 0 && (mask & 1) == 0) {
      mask >>= 1;
      ++shift;
    }
    max = mask;
  }
  unsigned long Scale(std::uint8_t value) const { return ((value * max + 127) / 255) << shift; }
  int shift = 0;
  unsigned long max = 0;
};

// The picture as a pixmap of the display's depth, ready to be a background;
// at a window scale above 1 each of its pixels covers scale x scale of the
// screen's, as GTK enlarges a picture for its windows at that scale.
Pixmap PicturePixmap(Display* display, Window root, Visual* visual, int depth,
                     const SplashPicture& picture, int scale) {
  const int width = picture.width * scale;
  const int height = picture.height * scale;
  XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (image == nullptr) return None;
  image->data =
      static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * height));
  if (image->data == nullptr) {
    XDestroyImage(image);
    return None;
  }
  const int channels = picture.alpha ? 4 : 3;
  const ChannelPlace red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint8_t* p =
          &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * channels];
      std::uint8_t rgb[3] = {p[0], p[1], p[2]};
      if (picture.alpha) {
        for (int c = 0; c < 3; ++c) {
          rgb[c] =
              static_cast<std::uint8_t>((p[c] * p[3] + kBackground[c] * (255 - p[3]) + 127) / 255);
        }
      }
      const unsigned long pixel = red.Scale(rgb[0]) | green.Scale(rgb[1]) | blue.Scale(rgb[2]);
      for (int dy = 0; dy < scale; ++dy) {
        for (int dx = 0; dx < scale; ++dx) XPutPixel(image, x * scale + dx, y * scale + dy, pixel);
      }
    }
  }
  const Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), static_cast<unsigned>(depth));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  XFreeGC(display, gc);
  XDestroyImage(image);  // frees the pixel memory too
  return pixmap;
}

void SetAtoms(Display* display, Window window, const char* property,
              std::initializer_list<const char*> names) {
  Atom values[8];
  int n = 0;
  for (const char* name : names) values[n++] = XInternAtom(display, name, False);
  XChangeProperty(display, window, XInternAtom(display, property, False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(values), n);
}

// The window manager's hints that make the window the GTK splash's kind.
void SetSplashHints(Display* display, Window window, const Area& place) {
  XStoreName(display, window, "splash");
  const char title[] = "splash";
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), sizeof title - 1);
  char name[] = "sitebox", klass[] = "Sitebox";
  XClassHint classHint{name, klass};
  XSetClassHint(display, window, &classHint);
  const long pid = getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  SetAtoms(display, window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_SPLASH"});
  SetAtoms(display, window, "_NET_WM_STATE",
           {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
  // No frame: the Motif hints' decorations field, all off.
  const long motif[5] = {2, 0, 0, 0, 0};
  const Atom motifAtom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display, window, motifAtom, motifAtom, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  // Exactly this size, at this place, and never the keyboard focus.
  XSizeHints* size = XAllocSizeHints();
  size->flags = USPosition | PPosition | PMinSize | PMaxSize;
  size->x = place.x;
  size->y = place.y;
  size->min_width = size->max_width = place.width;
  size->min_height = size->max_height = place.height;
  XSetWMNormalHints(display, window, size);
  XFree(size);
  XWMHints* wm = XAllocWMHints();
  wm->flags = InputHint;
  wm->input = False;
  XSetWMHints(display, window, wm);
  XFree(wm);
}

}  // namespace

bool RunX11Splash(const std::string& imageBytes) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  if (visual->c_class != TrueColor) {
    XCloseDisplay(display);
    return false;
  }
  const Window root = RootWindow(display, screen);
  // Without a picture there is nothing to show: the process just waits to be
  // ended, as the launcher expects.
  if (const std::optional<SplashPicture> picture = DecodeSplashPicture(imageBytes)) {
    // The window scale the product's GTK windows get (GDK_SCALE, else the
    // desktop's): the splash comes up as large as they do, and centred in
    // the screen's pixels.
    const char* gdkScale = std::getenv("GDK_SCALE");
    const int scale = WindowScaleOnX(
        gdkScale, gdkScale != nullptr ? std::nullopt : DesktopWindowScale(display, screen));
    const int width = picture->width * scale;
    const int height = picture->height * scale;
    const Area monitor = PrimaryMonitor(display, root);
    const Area place{monitor.x + CentreOffset(monitor.width, width),
                     monitor.y + CentreOffset(monitor.height, height), width, height};
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = PicturePixmap(display, root, visual, depth, *picture, scale);
    attributes.cursor = XCreateFontCursor(display, XC_watch);
    const Window window =
        XCreateWindow(display, root, place.x, place.y, static_cast<unsigned>(place.width),
                      static_cast<unsigned>(place.height), 0, depth, InputOutput, visual,
                      CWBackPixmap | CWCursor, &attributes);
    SetSplashHints(display, window, place);
    XMapWindow(display, window);
    XSync(display, False);
    Trace("splash-shown", std::to_string(place.x) + " " + std::to_string(place.y) + " " +
                              std::to_string(place.width) + " " + std::to_string(place.height));
  }
  // Wait until the launcher ends the process. A closed display ends it as
  // well: Xlib's handler of a lost connection exits.
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

}  // namespace sitebox::forms
