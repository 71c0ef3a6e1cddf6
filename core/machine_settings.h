// What the servers take from the user's machine at each start rather than
// from the machine the product was made on: the user's time zone and the
// system's store of certificate authorities. The servers come from Debian's
// packages, whose built-in defaults name Debian's own files; a product runs
// on other distributions too, so each is found where the running system
// keeps it. The file side (reading the environment and /etc) is the stack's.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

// True for a name of the time-zone database ("Asia/Shanghai", "UTC",
// "America/Argentina/Buenos_Aires", "Etc/GMT+8"): letters, digits and
// "/_-+", no empty, "." or ".." part, not an absolute path. A POSIX rule
// such as "CST-8" is none, though it has the same characters: it is told by
// its digit right after the letters of its first part ("EST5EDT", a name
// of the database, passes as the exception the database itself makes).
bool IsZoneName(std::string_view name);

// The zone name a path to a zone file stands for: what follows its last
// "zoneinfo/" ("/usr/share/zoneinfo/Asia/Shanghai",
// "../usr/share/zoneinfo/posix/Asia/Shanghai"), without the "posix/" or
// "right/" variant folder; empty when the path names none.
std::string ZoneNameOfPath(std::string_view path);

// The user's time zone, taken as the C library takes it: `tz` (the TZ
// variable: a name, ":" and a name, or a zone file's path) when it names a
// zone; else `localtimeTarget` (where /etc/localtime links to; empty when it
// is no link); else `timezoneFile` (the text of /etc/timezone, Debian's
// file with the name); else UTC. A TZ that is a POSIX rule is passed over:
// PHP knows zones by name only, and both servers must keep the same one.
std::string ChooseTimeZone(const std::optional<std::string>& tz, const std::string& localtimeTarget,
                           const std::string& timezoneFile);

// The files in which the distributions keep the certificate authorities
// the system trusts, in the order they are looked for: Debian and Ubuntu
// (and Arch's compatibility link), Fedora and its kin, Arch, openSUSE,
// others.
const std::vector<std::string>& SystemCaBundles();

// The first of SystemCaBundles for which `exists` holds; empty for none.
std::string ChooseCaBundle(const std::function<bool(const std::string&)>& exists);

}  // namespace sitebox
