// The client's watch over every view of the process (the main window, the
// pop-ups): the serving PC's certificate held to the pin at each load, the
// unreachable page in place of the engine's error, and the serving PC's
// "pair again" answer. TBrowserWindow connects each view here before its
// own handlers; without a client (SetOfficeSite(null), every serving
// product) nothing is connected.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "office_client_store.h"

namespace sitebox::forms {

struct OfficeSite {
  OfficePairing pairing;
  // The serving PC answered that this device is not (or no longer) paired,
  // or the user chose to pair again at the certificate warning.
  std::function<void()> pairAgain;
  // The product id the serving PC's announcement names: while the server
  // cannot be reached at its address, the client looks for it on the
  // network under this id and its title (a PC that got another address).
  std::string appid;
  // The paired server answered at `address` with the pinned certificate:
  // the pairing moves there (kept, and the device key's cookie placed).
  std::function<void(const OfficeAddress& address)> moved;
};

// The client's site, or null. The object outlives every view.
void SetOfficeSite(OfficeSite* site);
OfficeSite* CurrentOfficeSite();

// Connects `view`'s handlers when a client's site is set.
void ConnectOfficeView(WebKitWebView* view);

// Puts the device key into the site's cookie store as the serving PC asks
// for it (DeviceKeyCookie of its port, for its host, Secure and HttpOnly, a
// session cookie: the key's place is the secret store, not the browser's
// cookie file) and returns once WebKit holds it, so the first request
// carries it.
void PlaceDeviceCookie(const OfficePairing& pairing, const std::string& key);

}  // namespace sitebox::forms

namespace sitebox::forms {

// A load of the serving PC's site failed with `uri` (called by the view's
// "load-failed" handler once the failure is known to need a page): for the
// client's server the unreachable page shows, and the view tries again by
// itself until the server answers. False for every other address, and
// without a client.
bool ShowOfficeUnreachable(WebKitWebView* view, const std::string& uri);

}  // namespace sitebox::forms
