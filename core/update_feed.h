// The rules of the product's updates that need no file or network: the feed
// file an author publishes beside the update archive, the text its
// signature covers, how versions compare, which addresses a feed and an
// archive may come from, and how often the product looks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sitebox {

// A feed file, UTF-8 text: header lines "key: value", one blank line, then
// the release notes to the end of the text.
//
//   sitebox-update: 1
//   version: 1.1
//   archive: demo-1.1-update.tar.gz
//   size: 12345678
//   sha256: <64 lower-case hexadecimal digits>
//   signature: <base64 of the 64-byte Ed25519 signature>
//   page: https://example.com/download        (optional)
//
//   Release notes ...
struct UpdateFeed {
  std::string version;     // digits and dots, "1.1"
  std::string archive;     // relative to the feed's address, or absolute
  std::string sha256;      // of the archive, 64 lower-case hexadecimal digits
  std::string signature;   // base64 of the Ed25519 signature over UpdateSignedText
  std::string page;        // where a user whose folder cannot be replaced gets it; may be empty
  std::string notes;       // the release notes, as written
  std::uint64_t size = 0;  // of the archive, in bytes

  bool operator==(const UpdateFeed&) const = default;
};

// The longest header and the longest notes a feed may have: a feed is a few
// lines, and the product reads it whole into memory.
inline constexpr std::size_t kMaxUpdateFeedHeader = 64 * 1024;
inline constexpr std::size_t kMaxUpdateFeedNotes = 64 * 1024;

// The feed in `text`; nullopt when it is not one, with `*problem` (when not
// null) saying why in a short Chinese phrase that the caller puts into its
// sentence: an unknown first line, a missing, empty or doubled field, a size
// that is not a number, a checksum that is not 64 hexadecimal digits, a
// version that is not digits and dots, a signature that is not base64 of 64
// bytes, a header or notes over their limit. Unknown header keys are
// skipped, so a later format can add some.
std::optional<UpdateFeed> ParseUpdateFeed(std::string_view text, std::string* problem);

// The text of a feed, as /package writes it: ParseUpdateFeed of it gives
// `feed` back for any feed ParseUpdateFeed returned.
std::string UpdateFeedText(const UpdateFeed& feed);

// The bytes the signature covers: the format, the version, the archive's
// size and SHA-256, the download page and the notes. A feed therefore cannot
// offer an old signed archive as a new version, nor change the notes or
// where a user is sent. The archive's name is not covered: its checksum is.
std::string UpdateSignedText(const UpdateFeed& feed);

// Compares two versions part by part, each dot-separated part as a number of
// any length ("1.10" > "1.9"); a missing part counts as 0, so "1" == "1.0".
// Returns <0, 0 or >0. A part that is not all digits compares by its leading
// digits, then by the rest as text.
int CompareVersions(std::string_view a, std::string_view b);

// Why the product may not fetch a feed or an archive from `url`, in Chinese;
// empty when it may: https:// to any host, http:// only to a loopback
// address (127.0.0.0/8, [::1], localhost), file:// for a share.
std::string UpdateUrlProblem(std::string_view url);

// The address `ref` (the feed's `archive`) names when read relative to the
// feed's address `feedUrl`: an address with a scheme stays as it is, "//host"
// takes the feed's scheme, "/path" its scheme and host, anything else the
// feed's folder; "." and ".." segments are resolved.
std::string ResolveUpdateUrl(std::string_view feedUrl, std::string_view ref);

// Whether the product should look at the feed again: once a day, and at
// once when the last look is unknown (0 or less) or lies in the future (the
// clock was set back).
inline constexpr std::int64_t kUpdateCheckInterval = 24 * 60 * 60;
bool UpdateCheckDue(std::int64_t lastCheckUnix, std::int64_t nowUnix);

// The version number in a database server's `--version` line
// ("mysqld  Ver 10.11.6-MariaDB-0+deb12u1 for debian-linux-gnu ...") or in a
// data folder's mysql_upgrade_info ("10.11.6-MariaDB"): its leading digits
// and dots, "10.11.6"; empty when there is none.
std::string DatabaseServerVersion(std::string_view text);

// Whether the server that printed `serverVersionLine` is newer than the one
// that last upgraded the data (`upgradeInfo`, the text of the data folder's
// mysql_upgrade_info). Data without that file (nullopt) was made by a server
// that never had to upgrade it, and is taken as current: running the
// upgrade on every start would cost seconds each time.
bool DatabaseNeedsUpgrade(std::string_view serverVersionLine,
                          const std::optional<std::string>& upgradeInfo);

}  // namespace sitebox
