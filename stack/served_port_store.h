// The web server's port for a start, remembered per user and product (see
// core/served_port.h for the rule).
#pragma once

#include "served_port.h"

namespace sitebox {

// The port for this start from Config.ini's `configuredPort`: the port this
// product was last served on for this user while it is free and Config.ini
// still names the same port, else FindWebServerPort's. The choice is written
// to the user's site data folder for the next start; without such a folder
// (no home) nothing is remembered. The result's `served` is the port (-1 when
// none is free) and its `home` the site's home port, which is the port itself
// when nothing is remembered.
ServedPort ChooseWebServerPort(int configuredPort, bool localOnly);

}  // namespace sitebox
