#include "site_access.h"

namespace sitebox {

namespace {

// A list of ap_expr strings: {'a', 'b'}. Every item is a plain host name, an
// address or "http://" and one, so no item holds a quote.
std::string ExprList(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
  return out + "}";
}

}  // namespace

std::string SiteKeyCookie(int port) {
  return "sitebox" + std::to_string(port);
}

std::string SiteKeyPath(const std::string& key) {
  return "/.sitebox-key/" + key;
}

std::vector<std::string> LoopbackHosts(int port) {
  const std::string p = ":" + std::to_string(port);
  // A browser leaves the port out only when it is 80, so the bare names are
  // what it sends to a product on port 80; to any other port they come only
  // from tools, which can send any name anyway.
  return {"127.0.0.1", "127.0.0.1" + p, "localhost", "localhost" + p, "[::1]", "[::1]" + p};
}

bool IsPlainHostName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string> OwnHostNames(bool everyAddress, const SiteGuard& guard) {
  std::vector<std::string> names = {"127.0.0.1", "localhost", "[::1]"};
  if (everyAddress) {
    for (const std::string& name : guard.machineNames) {
      if (!IsPlainHostName(name)) continue;
      std::string lower;
      for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      names.push_back(lower);
    }
  }
  return names;
}

std::vector<std::string> SiteAccessLines(int port, bool everyAddress, const SiteGuard& guard) {
  const std::string p = std::to_string(port);
  std::vector<std::string> hosts;
  for (const std::string& name : OwnHostNames(everyAddress, guard)) {
    hosts.push_back(name);
    hosts.push_back(name + ":" + p);
  }
  std::vector<std::string> lines;
  // The rules run for every request before it is mapped to a file, so they
  // cover static files and every script alike, whatever the site's own
  // folders say.
  lines.push_back("RewriteEngine On");
  // A page of another site can give a name of its own the loopback address
  // (DNS rebinding) and then read the product's pages from the user's
  // browser as its own origin. Such a request names that other host, so only
  // requests naming one of the product's own are answered; the rest get 421
  // (Misdirected Request) with no content of the site.
  lines.push_back("RewriteCond expr \"!(tolower(%{HTTP_HOST}) -in " + ExprList(hosts) + ")\"");
  if (everyAddress) {
    // Serving every address, a request may also name the address it came
    // in on: the machine's addresses need no list, which would go stale as
    // the network changes.
    lines.push_back("RewriteCond %{HTTP_HOST}#%{SERVER_ADDR} !^([^:#]+)(:" + p + ")?#\\1$ [NC]");
  }
  lines.push_back("RewriteRule ^ - [R=421,L]");
  if (!everyAddress && !guard.siteKey.empty()) {
    // Serving this machine alone, only the product's window is served: it
    // holds this start's key in its own cookie store. Not another user's
    // processes, not the pages of the user's other browsers. The external
    // browser is started on SiteKeyPath, which sets the cookie (for this
    // session, out of the page scripts' reach) and sends it on.
    const std::string cookie = SiteKeyCookie(port);
    lines.push_back("RewriteRule ^/\\.sitebox-key/" + guard.siteKey + "/*(.*)$ /$1 [R=302,L,CO=" +
                    cookie + ":" + guard.siteKey + ":127.0.0.1:0:/:false:true]");
    // The site's own scripts may request its pages (a scheduler that runs
    // its tasks in a request of their own, a self-test) without any cookie;
    // their connections leave from an address of their own, which the
    // server's guard lets through only for this user's processes.
    if (!guard.ownRequests.empty()) {
      lines.push_back("RewriteCond %{REMOTE_ADDR} !=" + guard.ownRequests);
    }
    lines.push_back("RewriteCond %{HTTP_COOKIE} !(^|;\\s*)" + cookie + "=" + guard.siteKey +
                    "(;|$)");
    lines.push_back("RewriteRule ^ - [F]");
  }
  if (guard.refuseForeignOrigins) {
    // A form or a script of another site may send requests here, though it
    // cannot read the answer. Browsers name the sending page's origin on
    // every request that can change something, so a request whose Origin is
    // present and not the product's own is refused. Requests without one
    // (older clients, tools) are not forms of another site and pass.
    std::vector<std::string> origins;
    const std::string scheme = guard.originScheme + "://";
    for (const std::string& h : hosts) origins.push_back(scheme + h);
    lines.push_back("RewriteCond %{REQUEST_METHOD} !^(GET|HEAD|OPTIONS|TRACE)$");
    lines.push_back("RewriteCond %{HTTP:Origin} .");
    lines.push_back("RewriteCond expr \"!(tolower(%{HTTP:Origin}) -in " + ExprList(origins) +
                    " || tolower(%{HTTP:Origin}) == tolower('" + scheme + "%{HTTP_HOST}'))\"");
    lines.push_back("RewriteRule ^ - [F]");
  }
  return lines;
}

namespace {

std::string LoopbackOnlyExpr(int port) {
  return "(-R '127.0.0.0/8' || -R '::1') && tolower(%{HTTP_HOST}) -in " +
         ExprList(LoopbackHosts(port));
}

}  // namespace

std::string LoopbackOnlyRequire(int port) {
  return "Require expr \"" + LoopbackOnlyExpr(port) + "\"";
}

std::vector<std::string> LoopbackOnlyRewriteLines(int port, const std::string& urlPath) {
  // The path is matched as the server has it before mapping it to a file:
  // decoded, with "." and ".." resolved; repeated slashes are allowed for in
  // case the server keeps them, and letter case for a site on a file system
  // that ignores it.
  std::string path = urlPath;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  return {"RewriteCond expr \"!(" + LoopbackOnlyExpr(port) + ")\"",
          "RewriteRule ^/+" + path + "(/|$) - [F,NC]"};
}

}  // namespace sitebox
