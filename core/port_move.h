// A site shown at its home port while the web server runs on another one.
//
// Applications store the address they were installed at (a site URL, a
// server name), redirect every other address to it and link their style
// sheets and scripts by it. The product keeps each user's site on the port
// it was first served on (core/served_port.h), but when another program
// holds that port the web server gets another one, and the stored address
// then leads nowhere, or to the other program.
//
// So, for such a run, the product's window sends every request it makes to
// the site's own names at the home port to the port served instead (a
// web-process extension applies MovedUri to each request, redirects
// included), and the web server tells the scripts the Host they were
// installed under (HomeHostLines). The site believes it is where it always
// was. Addresses that are not the product's own are never touched.
//
// This file is also compiled into that extension, which runs in WebKit's web
// process without the executable: it uses the C++ standard library only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

struct PortMove {
  int home = 0;    // the port the site was first served on for this user
  int served = 0;  // the port the web server listens on in this run
  // The product's own host names, in lower case and without a port: the
  // loopback names, and the machine's names when the server listens on
  // every address (OwnHostNames, core/site_access.h).
  std::vector<std::string> hosts;
  // Nothing to do when the site is served at its home port.
  bool Active() const { return home > 0 && served > 0 && home != served; }
};

// The address `uri` is to be sent to: the same with the port served for an
// http address of one of `move.hosts` at the home port, nullopt for every
// other address (another scheme, host or port, user information, anything
// not plainly written) and whenever the move is not active.
std::optional<std::string> MovedUri(std::string_view uri, const PortMove& move);

// The httpd.conf lines for a server on `served` whose site's home port is
// `home`: rewrites (with mod_headers, which httpd.conf loads among the site's
// modules) the Host header the scripts see from
// ":served" to ":home". It runs among the fixups, after the host check has
// passed on the Host the request came with. Empty when the two are the same.
std::vector<std::string> HomeHostLines(int served, int home);

}  // namespace sitebox
