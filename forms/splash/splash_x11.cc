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

#include "splash/splash_image.h"
#include "trace.h"
#include "window_geometry.h"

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

// The picture as a pixmap of the display's depth, ready to be a background.
Pixmap PicturePixmap(Display* display, Window root, Visual* visual, int depth,
                     const SplashPicture& picture) {
  XImage* image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(picture.width),
                               static_cast<unsigned>(picture.height), 32, 0);
  if (image == nullptr) return None;
  image->data = static_cast<char*>(
      std::malloc(static_cast<std::size_t>(image->bytes_per_line) * picture.height));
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
      XPutPixel(image, x, y, red.Scale(rgb[0]) | green.Scale(rgb[1]) | blue.Scale(rgb[2]));
    }
  }
  const Pixmap pixmap =
      XCreatePixmap(display, root, static_cast<unsigned>(picture.width),
                    static_cast<unsigned>(picture.height), static_cast<unsigned>(depth));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, static_cast<unsigned>(picture.width),
            static_cast<unsigned>(picture.height));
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
    const Area monitor = PrimaryMonitor(display, root);
    const Area place{monitor.x + CentreOffset(monitor.width, picture->width),
                     monitor.y + CentreOffset(monitor.height, picture->height), picture->width,
                     picture->height};
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = PicturePixmap(display, root, visual, depth, *picture);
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
