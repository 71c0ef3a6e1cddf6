// Who may use the product's web server. It answers only requests addressed
// to the product's own names, only from the product's window (or the browser
// it was started for) and the site's own scripts while it serves this
// machine alone, and refuses state-changing requests that another site's
// page sent; these are the rules and the httpd.conf lines that enforce them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

// What the web server's access lines are made from.
struct SiteGuard {
  // The secret of this start that every request must present as the cookie
  // SiteKeyCookie(port) while the server listens on the loopback address
  // alone; empty: none is asked. Serving every address, serving others is
  // the point, and no key is asked either.
  std::string siteKey;
  // The loopback address the site's own requests to itself leave from
  // (stack/peer_guard), which need no key; empty: none does.
  std::string ownRequests;
  // The machine's own names, accepted as a request's host besides the
  // loopback names when the product serves every address. The machine's
  // addresses need no list: a request naming the address it arrived on is
  // accepted as such.
  std::vector<std::string> machineNames;
  // Config.ini's checkorigin: refuse a state-changing request whose Origin
  // is present and is not one of the product's own addresses.
  bool refuseForeignOrigins = true;
  // The scheme of the product's own origins: "https" on the office's port.
  std::string originScheme = "http";
};

// The name of the cookie that carries the site key of the server on `port`.
// Browsers send a host's cookies to every port of it, so the name holds the
// port: two products in one browser keep their own.
std::string SiteKeyCookie(int port);

// The path that hands the site key to a browser that does not have it (the
// external browser of Browser.ini): a request for it gets the cookie and is
// sent on to the rest of the path ("/" when there is none), query kept.
std::string SiteKeyPath(const std::string& key);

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
// for a server on `port`: the host check (421), the key's hand-over and
// check (403; only when the server listens on the loopback address alone)
// and the origin check (403), in this order.
// `everyAddress`: the server listens on every address, and the machine's
// names and addresses count as its own.
std::vector<std::string> SiteAccessLines(int port, bool everyAddress, const SiteGuard& guard);

// The expression (mod_authz_core's Require expr) that lets in only loopback
// clients that also named a loopback host: what phpMyAdmin's automatic login
// needs, on top of the rules above.
std::string LoopbackOnlyRequire(int port);

// The same rule as httpd.conf lines of the server's own rewrite set, for the
// site's folder `urlPath` ("/phpmyadmin"): requests for it or anything below
// it, in any letter case, from other clients or naming another host get 403.
// They run with the rules above, before any folder's own configuration is
// read, so no .htaccess of the site can lift them.
std::vector<std::string> LoopbackOnlyRewriteLines(int port, const std::string& urlPath);

}  // namespace sitebox
