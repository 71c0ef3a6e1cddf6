// Arithmetic of the browser windows: where the toolbar band's parts go, the
// status bar's panels, where a pop-up window opens, and centring.
#pragma once

namespace sitebox {

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Centre of `outer` for something `inner` wide, integer division toward zero.
// Also places the splash window on the whole primary screen and the labels
// of the About box.
inline int CentreOffset(int outer, int inner) {
  return (outer - inner) / 2;
}

// The window scale GTK takes on X from GDK_SCALE's value (nullptr when it is
// not set): its leading whole number, 1 when that is none or not positive.
// The plain X splash draws its picture at this scale so that it comes up as
// large as the GTK windows around it. Values beyond 8 are taken as 8, more
// than any screen needs.
constexpr int kMaxWindowScale = 8;
int WindowScaleFromEnv(const char* value);

// What the band's layout needs to know of its parts, in pixels.
struct BandInput {
  int panelClientWidth = 0;   // the band's client width, which the panel takes
  int panelClientHeight = 0;  // the panel is as high as the toolbar
  int toolbarLeft = 0;
  int toolbarWidth = 0;  // the width of the visible buttons only
  int goWidth = 0;
  int goHeight = 0;
  int addressHeight = 0;
};

struct BandLayout {
  Rect go;       // the Go button's bar at the right edge, 4 pixels in
  Rect address;  // between the toolbar (+8) and the Go bar (-4); never below 0 wide
};

// The band's parts after every resize: the Go bar at the right edge, the
// address box filling what lies between it and the visible buttons; both
// centred vertically in the panel.
BandLayout LayoutBand(const BandInput& in);

struct StatusPanels {
  int panel0 = 0;    // the status text: whatever the other two leave
  int panel1 = 200;  // the progress bar's place
  int panel2 = 80;
};
StatusPanels LayoutStatusPanels(int statusClientWidth);

// The window features a page asked for when it opened a new window.
struct PopupRequest {
  bool hasPosition = false;  // the page gave left and top
  bool hasSize = false;      // the page gave width and height
  int left = 0;
  int top = 0;
  int width = 0;  // of the page area
  int height = 0;
  bool menubar = true;
  bool toolbar = true;
  bool locationbar = true;
  bool statusbar = true;
};

struct PopupPlacement {
  Rect frame;           // the window with its frame, screen coordinates, when it can be known
  int clientWidth = 0;  // what the window's own contents get
  int clientHeight = 0;
  bool showBand = true;
  bool showStatus = true;
};

// How a pop-up opens. Without a position it is 800 x 600 with its frame, in
// the middle of the primary screen, band and status bar shown. With one, the
// window stands at that position, the page area gets the requested size (800 x
// 600 of frame when none was asked for), the band shows only with menubar,
// toolbar and location bar, the status bar only with status, and the client
// area grows by the height of what shows. frameExtraWidth/Height are the
// window manager's frame around the client area (0 when not known yet).
PopupPlacement PlacePopup(const PopupRequest& req, int screenWidth, int screenHeight,
                          int bandHeight, int statusHeight, int frameExtraWidth,
                          int frameExtraHeight);

inline constexpr int kDefaultPopupWidth = 800;
inline constexpr int kDefaultPopupHeight = 600;

}  // namespace sitebox
