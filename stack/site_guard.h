// Who gets into the product's servers at each start: what the web server's
// access rules are made from (core/site_access.h), and the library that lets
// only this user's processes into either server over TCP
// (peer_guard/peer_guard.c).
#pragma once

#include <string>
#include <vector>

#include "site_access.h"

namespace sitebox {

// Config.ini's key that turns the refusal of other sites' state-changing
// requests off, for a site that takes them on purpose; on when missing.
inline constexpr char kCheckOriginKey[] = "checkorigin";

// The executable's resource that holds the peer guard library.
inline constexpr char kPeerGuardResource[] = "RES_PEER_GUARD";

// The web server's guard for this start. `localOnly`: the server listens on
// the loopback address alone, so the machine's names are not its own, and
// it asks every request for `siteKey` (made once per launcher and kept
// across restarts of the web server, since the window holds it) unless the
// request comes from `ownRequests` (the address the site's own requests to
// itself leave from). `checkOrigin` is Config.ini's value of kCheckOriginKey.
SiteGuard MakeSiteGuard(bool localOnly, const std::string& siteKey, const std::string& ownRequests,
                        const std::string& checkOrigin);

// Writes the peer guard library into the work folder and returns its path.
// Empty, with `problem` saying why, when the servers could not load it from
// there: not carried, not writable, a folder on a file system that runs
// nothing, or a path the loader would split.
std::string WritePeerGuard(std::string& problem);

// The environment entries that load `library` into the database server: every
// TCP connection is checked, and a refused one is told why in the database's
// own words. `inherited` is the launcher's LD_PRELOAD, kept after ours.
std::vector<std::string> DatabaseGuardEnvironment(const std::string& library,
                                                  const std::string& inherited);

// The same for the web server on `port`: only connections from `ownRequests`
// are checked (everyone else must show the site key), and the site's own
// connections to `port` leave from that address.
std::vector<std::string> WebGuardEnvironment(const std::string& library,
                                             const std::string& inherited,
                                             const std::string& ownRequests, int port);

}  // namespace sitebox
