/*
 * Turns the texts a client PC meets (settings, a typed address, certificate fingerprints, a
 * pairing answer, service records) into decisions, and builds the two pages shown when the server
 * cannot be used. The functions keep no state between calls and do no input or output of their
 * own; bad input comes back as nullopt, false or a default value. Nearly every text passes through
 * TrimLine first, then a strict check of its characters. A pairing answer goes through FlatJson,
 * which reads it in one pass with a cursor, and ParsePairAnswer then picks members by name and
 * tests them before it calls the device paired.
 */
#include "office_client.h"

#include <cstdio>

#include "config_text.h"
#include "failure_page.h"
#include "ini.h"
#include "office_protocol.h"

namespace sitebox {

namespace {

bool IsRole(std::string_view text) {
  return text == kOfficeServe || text == kOfficeClient;
}

// Call this only after IsRole has said yes: any other text would come out as kClient.
OfficeRole RoleOf(std::string_view text) {
  return text == kOfficeServe ? OfficeRole::kServe : OfficeRole::kClient;
}

// ASCII only and independent of the locale, so the same typed address gives the same host on every
// PC.
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Upper case is missing because ParseOfficeAddress lowers the text before it tests it.
bool IsHostNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Lets each failing branch of ParseOfficeAddress set the user's message and return in one
// statement; `why` may be null.
std::optional<OfficeAddress> Refuse(std::string* why, std::string_view text) {
  if (why != nullptr) *why = std::string(text);
  return std::nullopt;
}

// A port's digits: 1..65535, no sign, no blanks.
std::optional<int> PortOf(std::string_view digits) {
  // At most five digits keeps the sum at 99999 or below, so the int cannot overflow before the
  // range check. An empty text, as after the colon in "shop-pc:", is refused here too.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

// The result is a view into the caller's text and lives only as long as that text does. A text of
// nothing but blanks gives an empty view.
std::string_view TrimLine(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

OfficeRole ChooseOfficeRole(std::string_view configRole, std::string_view ip,
                            std::string_view storedChoice) {
  const std::string_view fixed = TrimLine(configRole);
  // The order of the tests is the rule: a role in the configuration wins even over a loopback
  // address, and a loopback address wins over the stored answer, which then is not looked at.
  if (IsRole(fixed)) return RoleOf(fixed);
  if (TrimLine(ip) == kLoopback) return OfficeRole::kAlone;
  const std::string_view stored = TrimLine(storedChoice);
  return IsRole(stored) ? RoleOf(stored) : OfficeRole::kAsk;
}

std::optional<OfficeAddress> ParseOfficeAddress(std::string_view text, std::string* why) {
  static constexpr std::string_view kBad =
      "这不是一个服务器地址。请输入例如 192.168.1.10 或 shop-pc.local";
  text = TrimLine(text);
  std::string lowered;
  for (char c : text) lowered += Lower(c);
  std::string_view rest = lowered;
  if (rest.empty()) return Refuse(why, "请输入服务器电脑的地址。");
  if (rest.rfind("https://", 0) == 0) {
    rest.remove_prefix(8);
  } else if (rest.find("://") != std::string_view::npos) {
    return Refuse(why, "服务器地址以 https:// 开头，或者不写协议。");
  }
  // Only one slash is taken off; a second one is caught as a path by the next test.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Tested before the port is split off: otherwise "shop-pc:80/x" would be reported as a bad port
  // instead of a bad address.
  if (rest.find_first_of("/?#@") != std::string_view::npos) return Refuse(why, kBad);
  OfficeAddress address;
  std::string_view portText;
  // Kept apart from `portText`, because "shop-pc:" has a port that is empty and must be refused,
  // while "shop-pc" has none and gets the default.
  bool hasPort = false;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return Refuse(why, kBad);
    const std::string_view host = rest.substr(1, close - 1);
    // An IPv6 address: hex digits and colons, with an embedded IPv4 tail;
    // a zone ("%eth0") would name an interface of this PC, which no stored
    // address may carry to the next start.
    if (host.size() < 2 || host.find(':') == std::string_view::npos) return Refuse(why, kBad);
    for (char c : host) {
      if (!IsHexDigit(c) && c != ':' && c != '.') return Refuse(why, kBad);
    }
    address.host = std::string(host);
    rest.remove_prefix(close + 1);
    if (!rest.empty()) {
      // After the closing bracket only a port may follow, so "[fe80::1]x" is refused.
      if (rest.front() != ':') return Refuse(why, kBad);
      portText = rest.substr(1);
      hasPort = true;
    }
  } else {
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos) {
      // With two colons and no brackets nobody can tell where the host ends and the port begins,
      // so the user is told to write the brackets.
      if (rest.find(':', colon + 1) != std::string_view::npos) {
        return Refuse(why, "IPv6 地址请写在方括号中，例如 [fe80::1]:8766");
      }
      portText = rest.substr(colon + 1);
      hasPort = true;
      rest = rest.substr(0, colon);
    }
    // A host name of DNS's letters, or an IPv4 address, which is made of
    // the same characters; labels are never empty and at most 63 long.
    if (rest.empty() || rest.size() > 253 || rest.front() == '.' || rest.front() == '-') {
      return Refuse(why, kBad);
    }
    // Counts the characters since the last dot. A dot met at zero means two dots in a row, as in
    // "shop..local".
    std::size_t label = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (!IsHostNameChar(rest[i])) return Refuse(why, kBad);
      if (rest[i] == '.') {
        if (label == 0) return Refuse(why, kBad);
        label = 0;
      } else if (++label > 63) {
        return Refuse(why, kBad);
      }
    }
    // One closing dot, the root of a full DNS name, passes the loop and is dropped here, so that
    // "shop.local." and "shop.local" are stored as the same host.
    if (rest.back() == '.') rest.remove_suffix(1);
    if (rest.empty()) return Refuse(why, kBad);
    address.host = std::string(rest);
  }
  if (hasPort) {
    const std::optional<int> port = PortOf(portText);
    if (!port) return Refuse(why, "端口必须是 1 到 65535 之间的数字。");
    address.port = *port;
  } else {
    address.port = kDefaultOfficePort;
  }
  // A caller that reuses its string must not see the message of an earlier failure after a
  // success.
  if (why != nullptr) why->clear();
  return address;
}

std::string OfficeAddressText(const OfficeAddress& address) {
  // A colon is enough to tell IPv6, since ParseOfficeAddress lets none into a name or an IPv4
  // address. Host "fe80::1" with port 8766 reads "[fe80::1]:8766".
  const bool v6 = address.host.find(':') != std::string::npos;
  return (v6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

std::string OfficeUrl(const OfficeAddress& address, std::string_view path) {
  return "https://" + OfficeAddressText(address) + std::string(path);
}

std::optional<std::string> NormalFingerprint(std::string_view text) {
  text = TrimLine(text);
  // 32 pairs and 31 colons.
  if (text.size() != 32 * 3 - 1) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The pattern repeats every three characters: two digits, then a colon at positions 2, 5 and
    // so on up to 92. The text ends on a digit at position 94.
    if (i % 3 == 2) {
      if (c != ':') return std::nullopt;
      out += ':';
      continue;
    }
    if (!IsHexDigit(c)) return std::nullopt;
    out += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

bool PinMatches(std::string_view pin, std::string_view presented) {
  const std::optional<std::string> a = NormalFingerprint(pin);
  const std::optional<std::string> b = NormalFingerprint(presented);
  // Both must be present before they are compared: two missing values would otherwise count as
  // equal, and a damaged pin would match a damaged fingerprint. Comparing the normal forms makes
  // upper and lower case equal.
  return a && b && *a == *b;
}

namespace {

// A small reader of the one JSON shape the pairing API answers with.
class FlatJson {
 public:
  // Keeps only a view, so the text must outlive the reader. The cursor moves forward only and
  // stays at or below the text's length; one object serves one call of Object().
  explicit FlatJson(std::string_view text) : s_(text) {}

  std::optional<std::vector<JsonMember>> Object() {
    std::vector<JsonMember> members;
    Blanks();
    if (!Take('{')) return std::nullopt;
    Blanks();
    if (Take('}')) return End(std::move(members));
    // Each turn reads one name and value. After a comma the loop starts again and demands a name,
    // so a closing comma as in {"a":1,} is refused. Repeated names are all kept, in their order.
    for (;;) {
      JsonMember m;
      Blanks();
      if (!String(m.name)) return std::nullopt;
      Blanks();
      if (!Take(':')) return std::nullopt;
      Blanks();
      if (Peek() == '"') {
        if (!String(m.text)) return std::nullopt;
      } else if (!Number(m.text)) {
        return std::nullopt;
      } else {
        m.number = true;
      }
      members.push_back(std::move(m));
      Blanks();
      if (Take('}')) return End(std::move(members));
      if (!Take(',')) return std::nullopt;
    }
  }

 private:
  std::optional<std::vector<JsonMember>> End(std::vector<JsonMember> members) {
    Blanks();
    // Anything but blanks after the closing brace makes the whole text invalid.
    if (i_ != s_.size()) return std::nullopt;
    return members;
  }
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Take(char c) {
    // Peek gives '\0' at the end as well as for a real NUL in the text; the second test tells them
    // apart and keeps the cursor from passing the end.
    if (Peek() != c || i_ >= s_.size()) return false;
    ++i_;
    return true;
  }
  void Blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
      ++i_;
  }
  bool Number(std::string& out) {
    const std::size_t start = i_;
    if (Peek() == '-') ++i_;
    const std::size_t digits = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    // At least one digit and at most 18, not counting the minus sign, which stays in the text. A
    // fraction such as 1.5 stops at the dot, and Object() then fails because neither a comma nor a
    // brace follows.
    if (i_ == digits || i_ - digits > 18) return false;
    out = std::string(s_.substr(start, i_ - start));
    return true;
  }
  // Writes one code point in one to four bytes. For example U+00E9 takes the second branch: 0xC0 |
  // 3 and 0x80 | 0x29 give the bytes C3 A9.
  static void PutUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  bool Hex4(unsigned& value) {
    // The cursor never exceeds the size, so this unsigned subtraction cannot wrap around.
    if (s_.size() - i_ < 4) return false;
    value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[i_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    out.clear();
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return true;
      // JSON wants control characters escaped. The cast matters where char is signed: without it
      // the bytes of UTF-8 text above 0x7F would be negative and be refused here.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            unsigned low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
              return false;
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          PutUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The first member of that name wins when there are several. The pointer is into `members` and
// must not outlive it.
const JsonMember* Member(const std::vector<JsonMember>& members, std::string_view name) {
  for (const JsonMember& m : members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// A missing member and a number both read as empty, which the token test in ParsePairAnswer then
// refuses for the id and the key.
std::string TextOf(const std::vector<JsonMember>& members, std::string_view name) {
  const JsonMember* m = Member(members, name);
  return m != nullptr && !m->number ? m->text : std::string();
}

// A device key goes into a cookie's value and an id into file names and
// logs: printable ASCII without blanks, quotes, ';' or ',' and of a sane
// length.
bool IsPlainToken(std::string_view text, std::size_t longest) {
  if (text.empty() || text.size() > longest) return false;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == '"' || c == ';' || c == ',' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<JsonMember>> ParseFlatJsonObject(std::string_view text) {
  // The size is checked before any parsing, which bounds the work and memory that an answer from
  // the network can cost.
  if (text.size() > 64 * 1024) return std::nullopt;
  return FlatJson(text).Object();
}

PairAnswer ParsePairAnswer(int status, std::string_view body) {
  PairAnswer answer;
  const std::optional<std::vector<JsonMember>> members = ParseFlatJsonObject(body);
  // A body that is not a flat object stays kBad whatever the status is, even 403 or 429.
  if (!members) return answer;
  if (status == 200) {
    answer.id = TextOf(*members, "id");
    answer.key = TextOf(*members, "key");
    answer.name = TextOf(*members, "name");
    answer.title = TextOf(*members, "title");
    // Only the id and the key decide; an empty name or title does not stop the pairing.
    if (IsPlainToken(answer.id, 256) && IsPlainToken(answer.key, 4096)) {
      answer.kind = PairAnswer::kPaired;
    } else {
      // Clears the fields already filled, so that no half-read id or key leaves with a kBad
      // answer.
      answer = {};
    }
    return answer;
  }
  answer.error = TextOf(*members, "error");
  if (status == 403) {
    answer.kind = PairAnswer::kWrongCode;
  } else if (status == 429) {
    answer.kind = PairAnswer::kLockedOut;
    const JsonMember* retry = Member(*members, "retry");
    // Six digits at most and no minus sign keep std::stoi from throwing and the wait from being
    // negative; otherwise `retry` stays 0. The text has at least one character, because Number
    // demands a digit.
    if (retry != nullptr && retry->number && retry->text.size() <= 6 && retry->text[0] != '-') {
      answer.retry = std::stoi(retry->text);
    }
  }
  return answer;
}

bool OfficeServiceMatches(const std::vector<std::string>& txt, std::string_view appid) {
  bool ours = false, version = false;
  const std::string wantId = std::string(kOfficeTxtAppId) + "=" + std::string(appid);
  const std::string wantVersion =
      std::string(kOfficeTxtVersion) + "=" + std::string(kOfficeProtocolVersion);
  // The two entries may stand in any order and among others, but each must match as a whole, key
  // and value.
  for (const std::string& entry : txt) {
    if (entry == wantId) ours = true;
    if (entry == wantVersion) version = true;
  }
  // With an empty `appid` the wanted entry would be just the key and "=", which a record with an
  // empty value would match.
  return ours && version && !appid.empty();
}

std::string DefaultDeviceName(std::string_view hostName) {
  std::string_view name = TrimLine(hostName);
  // Without a dot, find gives npos and the whole name stays. "shop-pc.lan" becomes "shop-pc", and
  // "localhost.localdomain" becomes "localhost", which the next line replaces.
  name = name.substr(0, name.find('.'));
  if (name.empty() || name == "localhost") return "Sitebox";
  return std::string(name.substr(0, 64));
}

std::string OfficeUnreachablePage(std::string_view serverName, std::string_view serverAddress,
                                  std::string_view address) {
  using namespace office_text;
  // The sentence is joined first and escaped as a whole below, so the server's name and address
  // must come in unescaped or they would be escaped twice.
  const std::string sentence = std::string(kUnreachableBefore) + std::string(serverName) + "”（" +
                               std::string(serverAddress) + "）" + std::string(kUnreachableAfter);
  // `serverAddress` is only shown, while `address` is what the button loads. It goes into the
  // script through ScriptString rather than HtmlEscape, and location.replace leaves no entry for
  // this page in the history.
  return PageHead(kUnreachableTitle) + "<h1>" + HtmlEscape(kUnreachableTitle) +
         "</h1><p id=\"reason\">" + HtmlEscape(sentence) + "</p><p>" +
         HtmlEscape(kUnreachableHint) + "</p><p><button id=\"retry\" onclick=\"location.replace(" +
         ScriptString(address) + ")\">" + HtmlEscape(kRetry) + "</button></p></body></html>";
}

std::string OfficeCertificatePage(std::string_view serverName, std::string_view serverAddress,
                                  std::string_view pinned, std::string_view presented) {
  using namespace office_text;
  // The name, the address and both fingerprints are escaped because they are plain text from the
  // caller, and the presented one comes from the unknown server. Keep the page without a link or
  // button that would lead on to that server.
  return PageHead(kCertificateTitle) + "<h1 style=\"color:#a00\">" + HtmlEscape(kCertificateTitle) +
         "</h1><p id=\"reason\">" + HtmlEscape(kCertificateWarning) + "</p><p class=\"address\">" +
         HtmlEscape(serverName) + " (" + HtmlEscape(serverAddress) + ")</p><p class=\"address\">" +
         HtmlEscape(kPinnedFingerprint) + "<br><code id=\"pinned\">" + HtmlEscape(pinned) +
         "</code></p><p class=\"address\">" + HtmlEscape(kPresentedFingerprint) +
         "<br><code id=\"presented\">" + HtmlEscape(presented) + "</code></p><p>" +
         HtmlEscape(kCertificateHint) + "</p></body></html>";
}

}  // namespace sitebox
