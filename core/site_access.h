// Who may use the product's web server. It answers only requests addressed
// to the product's own names, and refuses state-changing requests that
// another site's page sent; these are the rules and the httpd.conf lines
// that enforce them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

// What the web server's access lines are made from.
struct SiteGuard {
  // The machine's own names, accepted as a request's host besides the
  // loopback names when the product serves every address. The machine's
  // addresses need no list: a request naming the address it arrived on is
  // accepted as such.
  std::vector<std::string> machineNames;
  // Config.ini's checkorigin: refuse a state-changing request whose Origin
  // is present and is not one of the product's own addresses.
  bool refuseForeignOrigins = true;
};

// The loopback names the product answers under: 127.0.0.1, localhost and
// [::1], each bare and with ":port".
std::vector<std::string> LoopbackHosts(int port);

// True for a name that may stand in the web server's configuration as one of
// the machine's own: letters, digits, dots and hyphens only.
bool IsPlainHostName(std::string_view name);

// The product's own host names, in lower case and without a port: the
// loopback names, and with `everyAddress` the machine's names that may stand
// in the configuration (IsPlainHostName). The host check accepts each bare
// and with the server's port.
std::vector<std::string> OwnHostNames(bool everyAddress, const SiteGuard& guard);

// The httpd.conf lines, after mod_rewrite is loaded, that enforce the guard
// for a server on `port`: the host check (421), then the origin check (403).
// `everyAddress`: the server listens on every address, and the machine's
// names and addresses count as its own.
std::vector<std::string> SiteAccessLines(int port, bool everyAddress, const SiteGuard& guard);

// The expression (mod_authz_core's Require expr) that lets in only loopback
// clients that also named a loopback host: what phpMyAdmin's automatic login
// needs, on top of the rules above.
std::string LoopbackOnlyRequire(int port);

}  // namespace sitebox
