// The rules of a client product: the same product on another PC of the
// office that shows the site of the serving one and starts no servers of its
// own. What it says on the wire is core/office_protocol.h; here is what it
// decides: which part this PC plays, what a typed address means, whether a
// server's certificate is the one it was paired with, what the pairing API
// answered, and the pages it shows when the serving PC cannot be had.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

// `text` without blanks, tabs and line ends around it, as the client's
// small files and typed texts are read.
std::string_view TrimLine(std::string_view text);

// The part this PC plays. kAlone: the product serves itself alone, as it
// always did (Config.ini's ip is the loopback address and no role is set).
// kAsk: the product serves every address and the part is not fixed yet: the
// user is asked at the first start.
enum class OfficeRole { kAlone, kServe, kClient, kAsk };

// The part in force: Config.ini's `officerole` (`configRole`, blanks
// ignored) when it names one; else, with `ip` serving every address (not
// exactly the loopback address), the user's stored answer (`storedChoice`,
// kOfficeServe or kOfficeClient) or kAsk without one; else kAlone. A role
// that names neither part counts as none.
OfficeRole ChooseOfficeRole(std::string_view configRole, std::string_view ip,
                            std::string_view storedChoice);

// The address of a serving PC as a user types it or Avahi resolves it.
struct OfficeAddress {
  std::string host;  // a name or an IPv4 address, or an IPv6 one without brackets
  int port = 0;
  friend bool operator==(const OfficeAddress&, const OfficeAddress&) = default;
};

// A typed address: a host name, an IPv4 address or a bracketed IPv6
// address, with an optional ":PORT" (kDefaultOfficePort without one), an
// optional "https://" before and a "/" after. Blanks around it are ignored;
// the host is taken in lower case. Anything else (another scheme, a path, a
// user name, a port out of 1..65535, characters no host name has) gives
// nullopt and `why` the user's words for it.
std::optional<OfficeAddress> ParseOfficeAddress(std::string_view text, std::string* why = nullptr);

// "https://HOST:PORT" followed by `path` (which starts with '/'), with an
// IPv6 host in brackets.
std::string OfficeUrl(const OfficeAddress& address, std::string_view path = "/");
// "HOST:PORT" as the user reads it (an IPv6 host in brackets).
std::string OfficeAddressText(const OfficeAddress& address);

// A certificate fingerprint as CertificateFingerprint writes it, from a
// stored or shown text: the 32 bytes' hexadecimal pairs joined by ':', in
// upper case; nullopt when `text` is not one (a damaged pin file).
std::optional<std::string> NormalFingerprint(std::string_view text);
// The pin holds: `pin` and `presented` name the same certificate. A pin that
// is not a fingerprint matches nothing, so a damaged pin refuses every
// server rather than passing one.
bool PinMatches(std::string_view pin, std::string_view presented);

// What a Sitebox client's POST to the pairing API (kPairApiPath) came back
// with.
struct PairAnswer {
  enum Kind {
    kPaired,     // 200 with the device's id and key
    kWrongCode,  // 403: the code is wrong or has expired
    kLockedOut,  // 429: too many wrong codes from this address; `retry` seconds
    kBad,        // anything else: not a serving product of ours
  };
  Kind kind = kBad;
  std::string id, key, name, title;
  std::string error;  // the server's words with kWrongCode and kLockedOut
  int retry = 0;
};
// Reads the API's answer: its HTTP `status` and its JSON `body`. A 200 whose
// body lacks the id or the key, or whose key is not a plain printable token
// (it becomes a cookie's value), is kBad.
PairAnswer ParsePairAnswer(int status, std::string_view body);

// A flat JSON object's members with string or whole-number values, as the
// pairing API answers; nullopt when `text` is not such an object (nested
// values, trailing text, bad escapes, more than 64 KiB).
struct JsonMember {
  std::string name;
  std::string text;  // a string's value, or a number's digits
  bool number = false;
};
std::optional<std::vector<JsonMember>> ParseFlatJsonObject(std::string_view text);

// The TXT record of an announced service is ours to list: it names this
// product's id (kOfficeTxtAppId) and the protocol's version. Each entry is
// "key=value" as DNS-SD carries it.
bool OfficeServiceMatches(const std::vector<std::string>& txt, std::string_view appid);

// A device's name for pairing from the machine's host name: its first label,
// at most 64 characters; "Sitebox" when the host has no name.
std::string DefaultDeviceName(std::string_view hostName);

// The page shown while the serving PC cannot be reached: the sentence with
// the server's name and address, a Retry button that loads `address` again,
// and that the window tries again by itself.
std::string OfficeUnreachablePage(std::string_view serverName, std::string_view serverAddress,
                                  std::string_view address);
// The page shown in place of a server that presents another certificate
// than the one this PC was paired with: nothing of it is loaded, both
// fingerprints are shown, and no button passes it.
std::string OfficeCertificatePage(std::string_view serverName, std::string_view serverAddress,
                                  std::string_view pinned, std::string_view presented);

// The client's own texts.
namespace office_text {
inline constexpr std::string_view kChoiceTitle = "这台电脑的用途";
inline constexpr std::string_view kChoiceQuestion =
    "这个程序可以在这台电脑上提供网站，也可以使用办公室里另一台电脑上的网站。";
inline constexpr std::string_view kServeHere = "这台电脑提供服务";
inline constexpr std::string_view kUseOther = "使用另一台电脑上的网站";
inline constexpr std::string_view kPairTitle = "连接到服务器电脑";
inline constexpr std::string_view kFoundServers = "在网络上找到的服务器电脑：";
inline constexpr std::string_view kNoServerFound =
    "还没有找到服务器电脑。也可以在下面输入它的地址。";
inline constexpr std::string_view kTypedAddress = "服务器地址：";
inline constexpr std::string_view kConnect = "连接";
inline constexpr std::string_view kFingerprint = "服务器证书指纹：";
inline constexpr std::string_view kCompareFingerprint =
    "请确认这个指纹与服务器电脑上“连接其他设备…”窗口中显示的完全相同。";
inline constexpr std::string_view kCode = "配对码：";
inline constexpr std::string_view kDeviceName = "这台设备的名称：";
inline constexpr std::string_view kPair = "配对";
inline constexpr std::string_view kCancel = "取消";
inline constexpr std::string_view kConnecting = "正在连接服务器电脑…";
inline constexpr std::string_view kCannotConnect = "无法连接这个地址上的服务器电脑：";
inline constexpr std::string_view kNotAServer = "这个地址上没有本程序的服务器。";
inline constexpr std::string_view kWrongCode =
    "配对码不正确或已过期。请在服务器电脑上查看新的配对码。";
inline constexpr std::string_view kLockedOut = "错误的配对码太多。请等待 %d 秒后再试。";
inline constexpr std::string_view kPaired = "已配对。";
inline constexpr std::string_view kUnreachableTitle = "无法连接服务器电脑";
// "服务器电脑“NAME”（ADDRESS）无法连接。"
inline constexpr std::string_view kUnreachableBefore = "服务器电脑“";
inline constexpr std::string_view kUnreachableAfter = "无法连接。";
inline constexpr std::string_view kUnreachableHint =
    "请确认服务器电脑已开机、其上的程序正在运行，并且两台电脑连接在同一个网络上。连接恢复后，这个窗"
    "口会自动重新连接。";
inline constexpr std::string_view kRetry = "重试";
inline constexpr std::string_view kCertificateTitle = "服务器证书已改变";
inline constexpr std::string_view kCertificateWarning =
    "这个地址上的电脑出示的证书与配对时的不同。它可能不是你的服务器电脑，而是冒充它的另一台电脑；为"
    "了保护你的数据，没有打开它的任何页面。";
inline constexpr std::string_view kCertificateHint =
    "如果服务器电脑确实已更换或重新安装，请在服务器电脑上打开“连接其他设备…”，然后在这里重新配对。";
inline constexpr std::string_view kPinnedFingerprint = "配对时的证书指纹：";
inline constexpr std::string_view kPresentedFingerprint = "现在出示的证书指纹：";
inline constexpr std::string_view kPairAgain = "重新配对…";
inline constexpr std::string_view kClose = "关闭";
inline constexpr std::string_view kPairAgainNeeded = "服务器电脑已不再接受这台设备。请重新配对。";
}  // namespace office_text

}  // namespace sitebox
