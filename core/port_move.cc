#include "port_move.h"

#include <algorithm>

namespace sitebox {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// The port's digits as a number, -1 for anything else. WebKit hands over
// addresses in their normal form, so a port with leading zeros or more than
// five digits is not one it made and is left alone.
int PortNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return -1;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : -1;
}

}  // namespace

std::optional<std::string> MovedUri(std::string_view uri, const PortMove& move) {
  if (!move.Active()) return std::nullopt;
  // Only plain http: the product's web server speaks nothing else, and an
  // https address at the home port is some other program's.
  constexpr std::string_view kScheme = "http://";
  if (uri.size() < kScheme.size() || !SameLetters(uri.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  const std::size_t start = kScheme.size();
  const std::size_t end = std::min(uri.find_first_of("/?#", start), uri.size());
  const std::string_view authority = uri.substr(start, end - start);
  // User information ("http://127.0.0.1:8765@elsewhere/" names the host
  // "elsewhere") and backslashes, which some parsers take for slashes, leave
  // the host in doubt: such an address is never changed.
  if (authority.find_first_of("@\\") != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // A browser leaves out port 80, the scheme's own.
  const int number = port.empty() && authority.size() == host.size() ? 80 : PortNumber(port);
  if (number != move.home) return std::nullopt;
  const bool own = std::any_of(move.hosts.begin(), move.hosts.end(),
                               [&](const std::string& h) { return SameLetters(h, host); });
  if (!own || host.empty()) return std::nullopt;
  std::string moved(uri.substr(0, start));
  moved += host;
  moved += ':' + std::to_string(move.served);
  moved += uri.substr(end);
  return moved;
}

std::vector<std::string> HomeHostLines(int served, int home) {
  if (served <= 0 || home <= 0 || served == home) return {};
  const std::string s = std::to_string(served);
  // The host part is kept as the request gave it (a loopback name, an
  // address in brackets, one of the machine's names); only the port goes
  // back. A browser names no port for port 80, the scheme's own: there the
  // port is optional in what comes, and left out of what the scripts see.
  const std::string port = served == 80 ? "(:80)?" : ":" + s;
  const std::string shown = home == 80 ? "" : ":" + std::to_string(home);
  return {"RequestHeader edit Host \"^(.+?)" + port + "$\" \"$1" + shown + "\""};
}

}  // namespace sitebox
