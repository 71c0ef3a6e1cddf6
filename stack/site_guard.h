// What the web server's access rules are made from at each start
// (core/site_access.h): the machine's names and Config.ini's choice.
#pragma once

#include <string>

#include "site_access.h"

namespace sitebox {

// Config.ini's key that turns the refusal of other sites' state-changing
// requests off, for a site that takes them on purpose; on when missing.
inline constexpr char kCheckOriginKey[] = "checkorigin";

// The web server's guard for this start. `localOnly`: the server listens on
// the loopback address alone, so the machine's names are not its own.
// `checkOrigin` is Config.ini's value of kCheckOriginKey.
SiteGuard MakeSiteGuard(bool localOnly, const std::string& checkOrigin);

}  // namespace sitebox
