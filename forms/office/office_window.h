// The client product's window path: the product on another PC of the office
// that shows the site of the serving one (core/office_client.h). It pairs
// when it has no pairing (TfrmOfficePair), puts the device key into the
// views' cookie store, watches every view (office_site.h) and then runs the
// product's own main window on the serving PC's address, with no server of
// its own: navigation, pop-ups, favorites, downloads, printing on this PC's
// printer, the tray, the title and the icon are the main window's as ever.
#pragma once

#include <optional>

#include "server_stack.h"

namespace sitebox::forms {

// The first start's question (TfrmOfficeChoice); 1 this PC serves, 2 it uses
// another PC's site, 0 the window was closed. The answer is kept by the
// caller.
int AskOfficeRole(const std::string& title);

// The client's run on a stack that started no servers (StartsNoServers;
// `early` is LaunchServers' result): pairing where needed, the main window
// on the serving PC's site, the main loop, then the shut-down.
void RunOfficeClient(ServerStack& stack, const std::optional<StartResult>& early);

}  // namespace sitebox::forms
