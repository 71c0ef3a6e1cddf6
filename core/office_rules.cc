#include "office_rules.h"

#include <algorithm>
#include <cstring>

#include "failure_page.h"
#include "office_protocol.h"

namespace sitebox {

namespace {

std::string Quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s, bool plusIsBlank) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plusIsBlank && s[i] == '+') ? ' ' : s[i];
  }
  return out;
}

bool IsHex(std::string_view s, std::size_t length) {
  return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) {
           return HexValue(c) >= 0 && !(c >= 'A' && c <= 'F');
         });
}

std::vector<std::string_view> Split(std::string_view text, char by) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(by, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<std::int64_t> ParseInt(std::string_view s) {
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

bool ServesOffice(std::string_view ip, std::string_view role) {
  return !ip.empty() && ip != "127.0.0.1" && role != kOfficeClient;
}

std::vector<std::string> OfficeRedirectLines(const OfficeSite& site) {
  const std::string office = std::to_string(site.officePort);
  // A request that came in on one of the machine's network addresses is
  // never served here: plain HTTP would carry the site, the device key and
  // what the tills send in the clear. The address it came in on is the one
  // the device reached, so the redirect names it.
  const std::string notLoopback = "RewriteCond %{SERVER_ADDR} !^(127\\.|::1$|::ffff:127\\.)";
  return {"RewriteEngine On",
          notLoopback,
          "RewriteCond %{SERVER_ADDR} ^([0-9.]+)$",
          "RewriteRule ^ https://%1:" + office + "%{REQUEST_URI} [R=302,L]",
          notLoopback,
          "RewriteCond %{SERVER_ADDR} ^([0-9a-fA-F:]+)$",
          "RewriteRule ^ https://[%1]:" + office + "%{REQUEST_URI} [R=302,L]",
          notLoopback,
          "RewriteRule ^ - [F,L]"};
}

const std::vector<OfficeModule>& OfficeModules() {
  static const std::vector<OfficeModule> kModules = {
      {"socache_shmcb_module", "modules/mod_socache_shmcb.so"},
      {"ssl_module", "modules/mod_ssl.so"},
      {"proxy_module", "modules/mod_proxy.so"},
      {"proxy_http_module", "modules/mod_proxy_http.so"},
  };
  return kModules;
}

std::vector<std::string> OfficeVirtualHostLines(const OfficeSite& site) {
  const std::string port = std::to_string(site.officePort);
  const std::string cookie = DeviceKeyCookie(site.officePort);
  const std::string pairing = "unix:" + site.pairSocket + "|http://pairing";
  std::vector<std::string> lines;
  for (const OfficeModule& m : OfficeModules()) {
    lines.push_back("LoadModule " + m.name + " " + m.file);
  }
  lines.push_back("Listen 0.0.0.0:" + port + " https");
  // One cache for the TLS sessions of all children, so a device's next
  // connection resumes its session rather than doing the whole handshake.
  lines.push_back("SSLSessionCache " + Quoted("shmcb:" + site.seenLog + ".sessions(262144)"));
  lines.push_back("SSLSessionCacheTimeout 3600");
  lines.push_back("<VirtualHost *:" + port + ">");
  // The certificate names localhost and the machine's names; devices pin
  // it by its fingerprint, not by a name.
  lines.push_back("ServerName localhost");
  lines.push_back("SSLEngine on");
  lines.push_back("SSLCertificateFile " + Quoted(site.certFile));
  lines.push_back("SSLCertificateKeyFile " + Quoted(site.keyFile));
  lines.push_back("SSLProtocol all -SSLv3 -TLSv1 -TLSv1.1");
  // The pairing service gets the device's address from us alone: a header
  // of that name from the device is replaced, and mod_proxy adds none of
  // its forwarding headers, which a device could start itself.
  lines.push_back("ProxyAddHeaders Off");
  lines.push_back("RequestHeader unset X-Sitebox-Peer");
  lines.push_back("RequestHeader set X-Sitebox-Peer \"expr=%{REMOTE_ADDR}\" env=SITEBOX_PAIRING");
  // The device key's hash, taken in the web server's own words (ap_expr's
  // sha1; the second match only gives the digest a name), which the map of
  // paired devices is keyed by: the server keeps no key itself.
  lines.push_back("SetEnvIfExpr \"%{HTTP_COOKIE} =~ /(?:^|;\\s*)" + cookie +
                  "=([0-9a-f]{64})(?:;|$)/ && sha1($1) =~ /^([0-9a-f]{40})$/\" "
                  "SITEBOX_DEVICE_HASH=$1");
  // What a device sees of the site: only requests of paired devices, one
  // line each in the log the launcher reads for "last seen".
  lines.push_back("CustomLog " + Quoted(site.seenLog) +
                  " \"%{SITEBOX_DEVICE_ID}e %a %{sec}t\" env=SITEBOX_DEVICE_ID");
  SiteGuard guard = site.networkGuard;
  guard.siteKey.clear();
  guard.originScheme = "https";
  std::vector<std::string> access = SiteAccessLines(site.officePort, true, guard);
  // The host check first, as on the plain port; then the office's own.
  const auto hostEnd = std::find_if(access.begin(), access.end(), [](const std::string& l) {
    return l.find("[R=421,L]") != std::string::npos;
  });
  const std::size_t split = hostEnd == access.end() ? 0 : (hostEnd - access.begin()) + 1;
  lines.insert(lines.end(), access.begin(), access.begin() + static_cast<long>(split));
  lines.push_back("RewriteMap sbxdevices " + Quoted("txt:" + site.deviceMap));
  lines.push_back("RewriteMap sbxunescape int:unescape");
  // The pairing page and API, answered by the launcher.
  lines.push_back("RewriteRule ^/+\\.sitebox-pair/ " + pairing +
                  "%{REQUEST_URI} [P,L,E=SITEBOX_PAIRING:1]");
  // A subrequest is the server's own, made while it answers a request
  // already let in here: the index page mod_dir looks up for a folder's
  // address ("/" itself), an include. It has a copy of that request's
  // environment, with the device found and its key's hash gone, so the
  // device it carries is taken rather than the key asked for again; without
  // it, "/" would be answered with the pairing page, which mod_dir takes for
  // the folder's index.
  lines.push_back("RewriteCond %{IS_SUBREQ} =true");
  lines.push_back("RewriteCond %{ENV:SITEBOX_DEVICE_ID} ^[0-9a-f]{16}$");
  lines.push_back("RewriteRule ^ - [S=3]");
  // A request the site's own configuration sent on inside the server (a
  // front controller's rewrite) was checked when it came in; its device
  // keeps its names without the prefix the server gives them.
  lines.push_back("RewriteCond %{ENV:REDIRECT_SITEBOX_DEVICE_ID} ^([0-9a-f]{16})$");
  lines.push_back(
      "RewriteRule ^ - [E=SITEBOX_DEVICE_ID:%1,E=SITEBOX_DEVICE_NAME:%{ENV:REDIRECT_SITEBOX_DEVICE_"
      "NAME},S=2]");
  // mod_rewrite reads the map again whenever the file changes, so a device
  // removed from the list is refused at its very next request.
  lines.push_back("RewriteCond ${sbxdevices:%{ENV:SITEBOX_DEVICE_HASH}|-} ^([0-9a-f]{16}),(.*)$");
  lines.push_back(
      "RewriteRule ^ - [E=SITEBOX_DEVICE_ID:%1,E=SITEBOX_DEVICE_NAME:${sbxunescape:%2},"
      "E=!SITEBOX_DEVICE_HASH,S=1]");
  // Everything else gets the pairing page with 403 and nothing of the site.
  lines.push_back("RewriteRule ^ " + pairing + "/.sitebox-pair/ [P,L,E=SITEBOX_PAIRING:1]");
  lines.insert(lines.end(), access.begin() + static_cast<long>(split), access.end());
  // phpMyAdmin logs in as root without asking: never over the network.
  lines.push_back("RewriteRule ^/+phpmyadmin(/|$) - [F,NC]");
  lines.push_back("</VirtualHost>");
  return lines;
}

// ---- Devices --------------------------------------------------------------

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string CleanDeviceName(std::string_view name) {
  std::string out;
  bool blank = false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 0;
    if (len == 0 || i + len > name.size()) {
      ++i;  // not UTF-8: dropped
      continue;
    }
    bool valid = true;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(name[i + k]) >> 6) != 2) valid = false;
    }
    if (!valid) {
      ++i;
      continue;
    }
    if (len == 1 && (c < 0x20 || c == 0x7f || c == ' ' || c == '\t')) {
      blank = blank || c == ' ' || c == '\t';
      ++i;
      continue;
    }
    if (chars >= 60) break;
    if (blank && !out.empty()) {
      out += ' ';
      ++chars;
    }
    blank = false;
    out.append(name.substr(i, len));
    ++chars;
    i += len;
  }
  return out.empty() ? std::string("设备") : out;
}

std::string DevicesText(const std::vector<OfficeDevice>& devices) {
  std::string out;
  for (const OfficeDevice& d : devices) {
    out += d.id + "\t" + d.keyHash + "\t" + PercentEncode(d.name) + "\t" +
           PercentEncode(d.address) + "\t" + std::to_string(d.paired) + "\t" +
           std::to_string(d.lastSeen) + "\n";
  }
  return out;
}

std::vector<OfficeDevice> ParseDevices(std::string_view text) {
  std::vector<OfficeDevice> out;
  for (std::string_view line : Split(text, '\n')) {
    const std::vector<std::string_view> f = Split(line, '\t');
    if (f.size() != 6 || !IsHex(f[0], 16) || !IsHex(f[1], 40)) continue;
    const auto paired = ParseInt(f[4]), seen = ParseInt(f[5]);
    if (!paired || !seen) continue;
    OfficeDevice d;
    d.id = std::string(f[0]);
    d.keyHash = std::string(f[1]);
    d.name = CleanDeviceName(PercentDecode(f[2], false));
    d.address = PercentDecode(f[3], false);
    d.paired = *paired;
    d.lastSeen = *seen;
    out.push_back(std::move(d));
  }
  return out;
}

std::string DeviceMapText(const std::vector<OfficeDevice>& devices) {
  // An empty map is still a file: the server refuses to start on a map it
  // cannot open.
  std::string out = "# paired devices: SHA-1 of the device key, id and name\n";
  for (const OfficeDevice& d : devices) {
    out += d.keyHash + " " + d.id + "," + PercentEncode(d.name) + "\n";
  }
  return out;
}

bool ApplySeenLog(std::string_view log, std::vector<OfficeDevice>& devices) {
  bool changed = false;
  for (std::string_view line : Split(log, '\n')) {
    const std::vector<std::string_view> f = Split(line, ' ');
    if (f.size() != 3 || !IsHex(f[0], 16)) continue;
    const auto when = ParseInt(f[2]);
    if (!when) continue;
    for (OfficeDevice& d : devices) {
      if (d.id != f[0] || *when < d.lastSeen) continue;
      d.lastSeen = *when;
      d.address = std::string(f[1]);
      changed = true;
    }
  }
  return changed;
}

// ---- The pairing code -------------------------------------------------------

std::string CodeFromRandom(std::string_view bytes) {
  // 10^6 < 2^20: 20 bits a try from three bytes, taken again when at or
  // above the largest multiple of 10^6 that fits, so no code is likelier.
  std::uint32_t limit = 1;
  for (std::size_t i = 0; i < kPairCodeDigits; ++i) limit *= 10;
  const std::uint32_t bound = (1u << 20) / limit * limit;
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v =
        ((static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
         static_cast<unsigned char>(bytes[i + 2])) &
        0xFFFFF;
    if (v >= bound) continue;
    std::string code = std::to_string(v % limit);
    return std::string(kPairCodeDigits - code.size(), '0') + code;
  }
  return {};
}

void PairingGate::SetCode(std::string code, std::int64_t now) {
  code_ = std::move(code);
  expires_ = now + kPairCodeLifetime;
  guesses_ = 0;
}

std::string PairingGate::Code(std::int64_t now) const {
  return now < expires_ ? code_ : std::string();
}

PairAnswer PairingGate::Try(const std::string& address, std::string_view code, std::int64_t now) {
  Record& r = byAddress_[address];
  r.fails.erase(std::remove_if(r.fails.begin(), r.fails.end(),
                               [&](std::int64_t t) { return t <= now - kPairFailWindow; }),
                r.fails.end());
  PairAnswer answer;
  if (now < r.lockedUntil) {
    // The right code counts for nothing while the address is locked out:
    // a guesser could otherwise go on trying, only with slower answers.
    answer.verdict = PairVerdict::kLockedOut;
    answer.retryAfter = r.lockedUntil - now;
    return answer;
  }
  const std::string current = Code(now);
  // Compared in full whatever the first difference, so the time of the
  // answer says nothing of how much of a guess was right.
  bool same = !current.empty() && current.size() == code.size();
  unsigned diff = 0;
  for (std::size_t i = 0; same && i < code.size(); ++i)
    diff |= static_cast<unsigned>(current[i] ^ code[i]);
  if (same && diff == 0) {
    code_.clear();
    r.fails.clear();
    answer.verdict = PairVerdict::kPaired;
    return answer;
  }
  r.fails.push_back(now);
  if (!current.empty() && ++guesses_ >= kPairCodeGuesses) code_.clear();
  answer.delayMs = kPairWrongDelayMs * static_cast<int>(r.fails.size());
  if (static_cast<int>(r.fails.size()) >= kPairFailLimit) {
    r.lockedUntil = now + kPairLockout;
    r.fails.clear();
    answer.verdict = PairVerdict::kLockedOut;
    answer.retryAfter = kPairLockout;
    return answer;
  }
  // Old records of addresses that stopped trying are dropped, so a
  // network's worth of addresses cannot fill the memory.
  if (byAddress_.size() > 4096) {
    for (auto it = byAddress_.begin(); it != byAddress_.end();) {
      it = (it->second.lockedUntil <= now && it->second.fails.empty()) ? byAddress_.erase(it)
                                                                       : std::next(it);
    }
  }
  return answer;
}

// ---- Requests -----------------------------------------------------------------

ParseState ParsePairRequest(std::string_view text, PairRequest& out) {
  const std::size_t headEnd = text.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    return text.size() > kPairRequestLimit ? ParseState::kBad : ParseState::kNeedMore;
  }
  std::vector<std::string_view> lines = Split(text.substr(0, headEnd), '\n');
  PairRequest r;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (i == 0) {
      const std::vector<std::string_view> parts = Split(l, ' ');
      if (parts.size() != 3 || parts[0].empty() || parts[1].empty() || parts[1][0] != '/' ||
          parts[2].substr(0, 7) != "HTTP/1.") {
        return ParseState::kBad;
      }
      r.method = std::string(parts[0]);
      const std::size_t q = parts[1].find('?');
      r.path = std::string(parts[1].substr(0, q));
      continue;
    }
    const std::size_t colon = l.find(':');
    if (colon == std::string_view::npos || colon == 0) return ParseState::kBad;
    std::string_view value = l.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    r.headers[Lower(l.substr(0, colon))] = std::string(value);
  }
  if (r.headers.count("transfer-encoding")) return ParseState::kBad;
  std::size_t length = 0;
  if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
    const auto n = ParseInt(it->second);
    if (!n || static_cast<std::size_t>(*n) > kPairRequestLimit) return ParseState::kBad;
    length = static_cast<std::size_t>(*n);
  }
  if (headEnd > kPairRequestLimit) return ParseState::kBad;
  const std::size_t bodyStart = headEnd + 4;
  if (text.size() < bodyStart + length) return ParseState::kNeedMore;
  r.body = std::string(text.substr(bodyStart, length));
  out = std::move(r);
  return ParseState::kDone;
}

std::optional<std::string> FormField(std::string_view body, std::string_view name) {
  for (std::string_view pair : Split(body, '&')) {
    const std::size_t eq = pair.find('=');
    if (PercentDecode(pair.substr(0, eq), true) != name) continue;
    return eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string PairPageHtml(std::string_view title, std::string_view message) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"zh\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      HtmlEscape(title) +
      "</title><style>body{font-family:sans-serif;max-width:28em;margin:3em auto;padding:0 1em;"
      "color:#222}input{font-size:1.2em;width:100%;box-sizing:border-box;margin:.3em 0 1em;"
      "padding:.4em}button{font-size:1.2em;padding:.4em 1.5em}.err{color:#b00}</style></head>"
      "<body><h1>" +
      HtmlEscape(title) +
      "</h1><p>这台设备尚未与服务器电脑配对。请在服务器电脑上打开“连接其他设备…”，"
      "输入那里显示的配对码。</p>";
  if (!message.empty()) page += "<p class=\"err\">" + HtmlEscape(message) + "</p>";
  page += "<form method=\"post\" action=\"" + std::string(kPairPagePath) +
          "\"><label>配对码<input name=\"" + std::string(kPairCodeField) +
          "\" inputmode=\"numeric\" autocomplete=\"one-time-code\" maxlength=\"12\" "
          "autofocus></label><label>设备名称<input name=\"" +
          std::string(kPairNameField) +
          "\" maxlength=\"60\" placeholder=\"例如：前台收银\"></label>"
          "<button type=\"submit\">配对</button></form></body></html>\n";
  return page;
}

// ---- SHA-1 ----------------------------------------------------------------------

std::string Sha1Hex(std::string_view data) {
  std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string m(data);
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  m += static_cast<char>(0x80);
  while (m.size() % 64 != 56) m += '\0';
  for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (8 * i)) & 0xFF);
  auto rol = [](std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); };
  for (std::size_t off = 0; off < m.size(); off += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(m.data() + off + 4 * i);
      w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
             (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    }
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      const std::uint32_t t = rol(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rol(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint32_t v : h) {
    for (int s = 28; s >= 0; s -= 4) out += kHex[(v >> s) & 15];
  }
  return out;
}

}  // namespace sitebox
