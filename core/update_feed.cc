/*
 * Reads and writes the update feed, a text of "name: value" header lines, a blank line and free
 * notes, and answers the questions around it. ParseUpdateFeed turns the text into an UpdateFeed or
 * gives a reason for refusing it; UpdateFeedText writes the same form back, and UpdateSignedText
 * lays out fields for a signature. ResolveUpdateUrl makes an address in the feed absolute and
 * UpdateUrlProblem judges an address, both through SplitUrl. CompareVersions orders dotted
 * versions and also decides whether a database needs an upgrade. The functions keep no state
 * between calls, and the string views in the helpers point into the caller's text.
 */
#include "update_feed.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace sitebox {

namespace {

// Shared by ParseUpdateFeed and UpdateFeedText, so the two stay in step. UpdateSignedText spells
// its own first line, without the colon.
constexpr std::string_view kFormatLine = "sitebox-update: 1";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsLowerHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f');
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '+' || c == '/';
}

// Strips spaces and tabs only; a carriage return stays, so ParseUpdateFeed removes that one
// itself.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool HasControlCharacter(std::string_view s) {
  // Read as unsigned: with a signed char, the bytes of UTF-8 text from 0x80 up would be negative
  // and count as below 0x20.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Accepts 1 to 32 characters of digit groups with single dots between them: "1.20.3" passes, while
// "1..2", ".1", "1." and "1.2b" do not.
bool IsVersion(std::string_view v) {
  if (v.empty() || v.size() > 32 || v.front() == '.' || v.back() == '.') return false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '.') {
      // Reading i + 1 stays in range because a version that ends in a dot was refused above.
      if (v[i + 1] == '.') return false;
    } else if (!IsDigit(v[i])) {
      return false;
    }
  }
  return true;
}

// Base64 of exactly 64 bytes: 86 characters of the alphabet and "==".
bool IsSignatureText(std::string_view s) {
  if (s.size() != 88 || s.substr(86) != "==") return false;
  for (std::size_t i = 0; i < 86; ++i) {
    if (!IsBase64Char(s[i])) return false;
  }
  // The last character before the padding carries 4 bits only; the others
  // must be zero, or two texts would stand for the same signature.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The loop has checked s[85], so find always succeeds. Of the 64 characters only those at 0, 16,
  // 32 and 48 pass: A, Q, g and w.
  return (kAlphabet.find(s[85]) & 0x0f) == 0;
}

// Accepts one spelling per number, so "007" is refused. "0" itself passes here, and
// ParseUpdateFeed turns it down.
std::optional<std::uint64_t> ParseSize(std::string_view s) {
  if (s.empty() || s.size() > 20 || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap. With n = 1844674407370955161, a next
    // digit 5 gives exactly UINT64_MAX and passes; for 6 the limit drops to 1844674407370955160
    // and the number is refused.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string AsciiLowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A URL split as far as these rules need: scheme (lower case), authority
// (host and port, after any user part), and the rest (path, query, fragment).
struct UrlParts {
  std::string scheme;
  std::string_view authority;
  std::string_view rest;
  bool hasAuthority = false;
};

std::optional<UrlParts> SplitUrl(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                    (i > 0 && (IsDigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = AsciiLowerText(url.substr(0, colon));
  std::string_view after = url.substr(colon + 1);
  if (after.substr(0, 2) == "//") {
    after.remove_prefix(2);
    const std::size_t end = after.find_first_of("/?#");
    parts.authority = after.substr(0, end);
    parts.rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
    parts.hasAuthority = true;
  } else {
    parts.rest = after;
  }
  return parts;
}

// The host of an authority: after the last '@' (the user part), without the
// port; an IPv6 address keeps its brackets.
std::string HostOf(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    // An unclosed bracket yields an empty host, which UpdateUrlProblem reports as a missing one.
    return AsciiLowerText(authority.substr(0, close == std::string_view::npos ? 0 : close + 1));
  }
  return AsciiLowerText(authority.substr(0, authority.find(':')));
}

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "localhost." || host == "[::1]") return true;
  // 127.0.0.0/8 in the dotted form only: four decimal parts of 0..255.
  int parts = 0;
  std::size_t start = 0;
  // The test is <= so that a trailing dot still produces its empty last part: "127.0.0.1." is
  // refused rather than taken as four parts.
  while (start <= host.size()) {
    std::size_t dot = host.find('.', start);
    if (dot == std::string::npos) dot = host.size();
    const std::string_view part = std::string_view(host).substr(start, dot - start);
    // At most three digits also keeps value at 999 or less, so it can't overflow.
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (!IsDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255 || (parts == 0 && value != 127)) return false;
    ++parts;
    start = dot + 1;
  }
  // Short forms such as "127.1" end here with too few parts and are refused.
  return parts == 4;
}

// RFC 3986's removal of "." and ".." segments from an absolute path.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 1;  // past the leading '/'
  // Set when the path ends in "." or "..", which name a folder: "/a/b/.." must become "/a/", not
  // "/a". A path that ends in a slash needs no flag, since its empty last segment is kept and
  // joined back.
  bool endsInFolder = false;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view seg = path.substr(start, slash - start);
    const bool last = slash == path.size();
    if (seg == ".") {
      endsInFolder = last;
    } else if (seg == "..") {
      // A ".." with nothing left to remove is dropped, so "/../x" becomes "/x" and the path can't
      // climb above the root.
      if (!out.empty()) out.pop_back();
      endsInFolder = last;
    } else {
      out.push_back(seg);
      endsInFolder = false;
    }
    start = slash + 1;
  }
  std::string joined;
  for (std::string_view seg : out) {
    joined += '/';
    joined += seg;
  }
  if (endsInFolder || joined.empty()) joined += '/';
  return joined;
}

// Splits the leading digits off a version part.
std::pair<std::string_view, std::string_view> NumberAndRest(std::string_view part) {
  std::size_t n = 0;
  while (n < part.size() && IsDigit(part[n])) ++n;
  std::string_view digits = part.substr(0, n);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Zero becomes the empty text, the same as no number at all, so CompareVersions finds "1.2" and
  // "1.2.0" equal.
  if (digits == "0") digits = {};
  return {digits, part.substr(n)};
}

}  // namespace

// Checks each known field as it is read and stops at the first fault, with its reason in *problem.
// On success *problem is left untouched, and problem may be null.
std::optional<UpdateFeed> ParseUpdateFeed(std::string_view text, std::string* problem) {
  auto fail = [problem](std::string why) -> std::optional<UpdateFeed> {
    if (problem != nullptr) *problem = std::move(why);
    return std::nullopt;
  };
  // A byte order mark, as some editors write one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  UpdateFeed feed;
  // The index is shared by seen, kKeys and the switch below, so a new field must be added to all
  // three. "page" stands last because the check for missing fields covers only the first five.
  bool seen[6] = {};
  static constexpr std::string_view kKeys[6] = {"version", "archive",   "size",
                                                "sha256",  "signature", "page"};
  std::size_t pos = 0;
  bool first = true;
  bool endedByBlankLine = false;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    const bool lastLine = nl == std::string_view::npos;
    if (lastLine) nl = text.size();
    // Measured at the end of the line and before it is parsed, so an overlong header is refused
    // even when it is one line without a break.
    if (nl > kMaxUpdateFeedHeader) return fail("文件头超过 64 KiB");
    std::string_view line = text.substr(pos, nl - pos);
    pos = lastLine ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (TrimBlanks(line) != kFormatLine) return fail("第一行不是 \"sitebox-update: 1\"");
      first = false;
      continue;
    }
    if (TrimBlanks(line).empty()) {
      endedByBlankLine = true;
      break;
    }
    // The first colon splits the line, so the colons inside an address stay in the value.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail("有一行不是 \"名称: 值\"");
    const std::string key = AsciiLowerText(TrimBlanks(line.substr(0, colon)));
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    std::size_t k = 0;
    while (k < 6 && kKeys[k] != key) ++k;
    // Unknown names are skipped with their values unchecked, and may repeat.
    if (k == 6) continue;
    if (seen[k]) return fail("字段 " + key + " 出现了两次");
    seen[k] = true;
    if (value.empty()) return fail("字段 " + key + " 是空的");
    if (HasControlCharacter(value)) return fail("字段 " + key + " 含有控制字符");
    switch (k) {
      case 0:
        if (!IsVersion(value)) return fail("版本号不是以点分隔的数字");
        feed.version = value;
        break;
      case 1:
        if (value.size() > 2048) return fail("下载地址太长");
        feed.archive = value;
        break;
      case 2: {
        const std::optional<std::uint64_t> size = ParseSize(value);
        if (!size || *size == 0) return fail("文件大小不是正整数");
        feed.size = *size;
        break;
      }
      case 3:
        if (value.size() != 64 || !std::all_of(value.begin(), value.end(), IsLowerHex)) {
          return fail("SHA-256 校验值不是 64 位小写十六进制数");
        }
        feed.sha256 = value;
        break;
      case 4:
        if (!IsSignatureText(value)) return fail("签名不是 64 字节的 base64 文本");
        feed.signature = value;
        break;
      case 5:
        if (value.size() > 2048) return fail("下载页面的地址太长");
        feed.page = value;
        break;
    }
  }
  // Still true only if the loop never ran, as a first line of any kind either fails or clears it.
  if (first) return fail("文件是空的");
  for (std::size_t k = 0; k < 5; ++k) {
    if (!seen[k]) return fail("缺少字段 " + std::string(kKeys[k]));
  }
  if (endedByBlankLine) {
    // pos already stands past the blank line, so the notes are taken byte for byte, line ends
    // included.
    if (text.size() - pos > kMaxUpdateFeedNotes) return fail("更新说明超过 64 KiB");
    feed.notes = text.substr(pos);
  }
  return feed;
}

// Checks nothing: a value with a line break in it would start a new header line. An empty page is
// left out because ParseUpdateFeed refuses a field without a value.
std::string UpdateFeedText(const UpdateFeed& feed) {
  std::string text = std::string(kFormatLine) + "\n";
  text += "version: " + feed.version + "\n";
  text += "archive: " + feed.archive + "\n";
  text += "size: " + std::to_string(feed.size) + "\n";
  text += "sha256: " + feed.sha256 + "\n";
  text += "signature: " + feed.signature + "\n";
  if (!feed.page.empty()) text += "page: " + feed.page + "\n";
  text += "\n";
  text += feed.notes;
  return text;
}

// The bytes must stay exactly the same for a signature over them to match. The archive address is
// not part of the text, so it can change without altering it; size and sha256 are. An empty page
// still gets its line, and the notes come last since they alone may span lines in a parsed feed.
std::string UpdateSignedText(const UpdateFeed& feed) {
  return "sitebox-update 1\nversion " + feed.version + "\nsize " + std::to_string(feed.size) +
         "\nsha256 " + feed.sha256 + "\npage " + feed.page + "\nnotes " + feed.notes;
}

// Returns -1, 0 or 1, comparing part by part: first the leading number, then what follows it as
// plain text. "1.10" is above "1.9", and "1.2-b" above "1.2".
int CompareVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    const std::size_t da = a.find('.');
    const std::size_t db = b.find('.');
    const std::string_view pa = a.substr(0, da);
    const std::string_view pb = b.substr(0, db);
    a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
    const auto [na, ra] = NumberAndRest(pa);
    const auto [nb, rb] = NumberAndRest(pb);
    // Without leading zeros the longer number is the larger, and equal lengths compare correctly
    // as text. No conversion to an integer means no overflow, however long the part.
    if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
    if (const int c = na.compare(nb); c != 0) return c < 0 ? -1 : 1;
    if (const int c = ra.compare(rb); c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

// An empty result means the address is acceptable; otherwise it is the reason to show.
std::string UpdateUrlProblem(std::string_view url) {
  if (url.empty()) return "没有地址";
  if (HasControlCharacter(url) || url.find(' ') != std::string_view::npos) {
    return "地址中含有空格或控制字符";
  }
  const std::optional<UrlParts> parts = SplitUrl(url);
  if (!parts || !parts->hasAuthority) return "地址不是 https://、http:// 或 file:// 开头";
  if (parts->scheme == "file") {
    if (parts->rest.empty() || parts->rest.front() != '/') return "file:// 地址没有路径";
    return {};
  }
  if (parts->scheme != "https" && parts->scheme != "http") {
    return "不支持 " + parts->scheme + ":// 地址，只接受 https://";
  }
  const std::string host = HostOf(parts->authority);
  if (host.empty()) return "地址中没有主机名";
  if (parts->scheme == "http" && !IsLoopbackHost(host)) {
    return "不加密的 http:// 只允许本机地址，其他地址必须使用 https://";
  }
  return {};
}

// Resolves ref against the feed's own address. With a feed at "/dl/win/feed.txt", the ref
// "../app.zip?x=1" joins to "/dl/win/../app.zip" and ends as "/dl/app.zip?x=1". A ref with its own
// scheme comes back unchanged, and so does one whose feed address has no scheme. Whether the
// result is acceptable is left to UpdateUrlProblem.
std::string ResolveUpdateUrl(std::string_view feedUrl, std::string_view ref) {
  if (SplitUrl(ref)) return std::string(ref);
  const std::optional<UrlParts> base = SplitUrl(feedUrl);
  if (!base) return std::string(ref);
  const std::string prefix = base->scheme + ":" + (base->hasAuthority ? "//" : "");
  // Must come before the path cases, which would take the leading slash for a path on the feed's
  // host.
  if (ref.substr(0, 2) == "//") return base->scheme + ":" + std::string(ref);
  // The query and fragment of each side stay with their own path.
  auto pathOf = [](std::string_view s) { return s.substr(0, s.find_first_of("?#")); };
  const std::string_view refPath = pathOf(ref);
  const std::string_view refTail = ref.substr(refPath.size());
  std::string path;
  if (!refPath.empty() && refPath.front() == '/') {
    path = std::string(refPath);
  } else {
    std::string_view basePath = pathOf(base->rest);
    if (basePath.empty()) basePath = "/";
    path = std::string(basePath.substr(0, basePath.rfind('/') + 1)) + std::string(refPath);
  }
  if (path.empty() || path.front() != '/') path.insert(0, "/");
  return prefix + std::string(base->authority) + RemoveDotSegments(path) + std::string(refTail);
}

bool UpdateCheckDue(std::int64_t lastCheckUnix, std::int64_t nowUnix) {
  // A last check in the future, as after the clock was set back, counts as due; otherwise checks
  // would stop until that time came round again.
  if (lastCheckUnix <= 0 || lastCheckUnix > nowUnix) return true;
  return nowUnix - lastCheckUnix >= kUpdateCheckInterval;
}

// Cuts the dotted number out and drops what follows: "x  Ver 1.2.3-log" gives "1.2.3". Empty when
// no number stands there.
std::string DatabaseServerVersion(std::string_view text) {
  // In a --version line the number follows "Ver "; a mysql_upgrade_info
  // starts with it.
  const std::size_t ver = text.find("Ver ");
  if (ver != std::string_view::npos) text.remove_prefix(ver + 4);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::size_t n = 0;
  while (n < text.size() && (IsDigit(text[n]) || text[n] == '.')) ++n;
  std::string_view v = text.substr(0, n);
  while (!v.empty() && v.back() == '.') v.remove_suffix(1);
  if (v.empty() || !IsDigit(v.front())) return {};
  return std::string(v);
}

// True only when the server is newer than the data: server 1.10.0 over data 1.9.2 needs it, while
// equal or older does not. Without an info file, or with a server version that can't be read, the
// answer is no.
bool DatabaseNeedsUpgrade(std::string_view serverVersionLine,
                          const std::optional<std::string>& upgradeInfo) {
  if (!upgradeInfo) return false;
  const std::string server = DatabaseServerVersion(serverVersionLine);
  if (server.empty()) return false;
  const std::string data = DatabaseServerVersion(*upgradeInfo);
  // An info file we cannot read is one the server itself would redo.
  if (data.empty()) return true;
  return CompareVersions(server, data) > 0;
}

}  // namespace sitebox
