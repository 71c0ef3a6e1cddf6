// The web context every browser view of the process shares, with the site's
// cookies, local storage and IndexedDB kept between runs in the product's
// own data folder (TKel::GetSiteDataDir) and its cache in the work folder,
// which goes at the end of the run.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "server_stack.h"

namespace sitebox::forms {

WebKitWebContext* SiteWebContext();
// Shows the site at its home port in every browser view while the web server
// runs on another one (core/port_move.h): WebKit's web processes get an
// extension that sends the requests for the product's own names at the home
// port to the port served. Called before the first view is made, with the
// start-up's ports, and again whenever the server's port may have changed.
// Nothing is loaded in a run at the home port; a run that moves away only
// later (a restart of the web server) keeps the views it has as they are.
//
// The external browser (Browser.ini) gets none of this: it is another
// program, whose requests the product does not see. A site there is shown at
// this run's port, and an address it stored leads to its home port.
void ShowSiteAtHomePort(const ServerStack& stack);
// Lets go of the context once every view is gone, and waits, up to `limit`,
// until WebKit's helper processes have ended. The network process writes the
// site's cookies and local storage as it closes, and fills the cache in the
// work folder until then: the work folder may only go after it, or the cache
// would bring it back.
void EndSiteWebContext(std::chrono::milliseconds limit);

// Puts the start's key (ServerStack::SiteKey) into the site's cookie store as
// the cookie that the web server on `port` asks of every request, for each
// loopback name a page of the site may be loaded under, and returns once
// WebKit holds it, so that the next load carries it. A session cookie, out of
// the pages' scripts' reach: it is worth nothing after this run and is not
// kept. Nothing happens without a key.
void PlaceSiteKeyCookie(int port, const std::string& key);
// Puts `cookie` into the site's cookie store and returns once WebKit holds
// it (an office client's device key, forms/office/office_site.h).
void PlaceCookie(SoupCookie* cookie);
// PlaceSiteKeyCookie without the wait, so that WebKit's network process
// starts and takes the cookie while the servers start; PlaceSiteKeyCookie
// then waits for it, or puts another when the port has changed meanwhile.
void BeginPlacingSiteKeyCookie(int port, const std::string& key);

}  // namespace sitebox::forms
