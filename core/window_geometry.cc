/*
 * Computes positions and sizes from plain pixel numbers, without state or toolkit calls. Widths
 * that could fall below zero in the band and the status bar are held at zero.
 */
#include "window_geometry.h"

#include <algorithm>

namespace sitebox {

BandLayout LayoutBand(const BandInput& in) {
  BandLayout out;
  out.go.width = in.goWidth;
  out.go.height = in.goHeight;
  out.go.left = in.panelClientWidth - in.goWidth - 4;
  out.go.top = CentreOffset(in.panelClientHeight, in.goHeight);
  out.address.left = in.toolbarLeft + in.toolbarWidth + 8;
  out.address.top = CentreOffset(in.panelClientHeight, in.addressHeight);
  out.address.height = in.addressHeight;
  // A band too narrow for the address box leaves it no room at all, rather
  // than a negative width that the toolkit would refuse.
  out.address.width = std::max(0, out.go.left - out.address.left - 4);
  return out;
}

StatusPanels LayoutStatusPanels(int statusClientWidth) {
  StatusPanels p;
  // With the default panels of 200 and 80, a width of 1000 leaves 720; below 280 nothing is left.
  p.panel0 = std::max(0, statusClientWidth - p.panel1 - p.panel2);
  return p;
}

PopupPlacement PlacePopup(const PopupRequest& req, int screenWidth, int screenHeight,
                          int bandHeight, int statusHeight, int frameExtraWidth,
                          int frameExtraHeight) {
  PopupPlacement p;
  // Without a position, the requested size and bar choices are ignored too.
  if (!req.hasPosition) {
    p.frame = {CentreOffset(screenWidth, kDefaultPopupWidth),
               CentreOffset(screenHeight, kDefaultPopupHeight), kDefaultPopupWidth,
               kDefaultPopupHeight};
    p.clientWidth = kDefaultPopupWidth - frameExtraWidth;
    p.clientHeight = kDefaultPopupHeight - frameExtraHeight;
    return p;
  }
  p.showBand = req.menubar && req.toolbar && req.locationbar;
  p.showStatus = req.statusbar;
  if (req.hasSize && req.width > 0 && req.height > 0) {
    p.clientWidth = req.width;
    // The requested height is for the page alone, so 300 with a 30 high band and a 20 high status
    // bar needs 350.
    p.clientHeight = req.height + (p.showBand ? bandHeight : 0) + (p.showStatus ? statusHeight : 0);
  } else {
    p.clientWidth = kDefaultPopupWidth - frameExtraWidth;
    p.clientHeight = kDefaultPopupHeight - frameExtraHeight;
  }
  p.frame = {req.left, req.top, p.clientWidth + frameExtraWidth, p.clientHeight + frameExtraHeight};
  return p;
}

int WindowScaleFromEnv(const char* value) {
  if (value == nullptr) return 1;
  // GTK reads the number as atol does: blanks, a sign, then digits.
  const char* p = value;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '-') return 1;
  if (*p == '+') ++p;
  long scale = 0;
  // Stopping once the value exceeds the maximum keeps a long digit string from overflowing; "2x"
  // gives 2 and "12" ends as 8.
  for (; *p >= '0' && *p <= '9' && scale <= kMaxWindowScale; ++p) scale = scale * 10 + (*p - '0');
  if (scale < 1) return 1;
  return scale > kMaxWindowScale ? kMaxWindowScale : static_cast<int>(scale);
}

}  // namespace sitebox
