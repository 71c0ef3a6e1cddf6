// What the servers take from the user's machine: the time zone, from the
// places the C library looks, and the distribution's certificate store.
#include "machine_settings.h"

#include <gtest/gtest.h>

#include <set>

namespace sitebox {
namespace {

// Each row passes ChooseTimeZone three plain values, so neither the real TZ nor /etc of the test
// machine counts. A source that yields no zone name is passed over: "CST-8" gives way to the link
// and Europe/Berlin comes out, while the CET-1CEST rule has neither link nor file behind it and
// ends at UTC.
TEST(TimeZone, TakenFromTzThenLocaltimeThenTimezoneFileElseUtc) {
  // Unset and empty are different inputs, hence the optional. Both must lead on to the link.
  const std::optional<std::string> unset;
  const std::string debianLink = "/usr/share/zoneinfo/Europe/Berlin";
  struct Case {
    const char* what;
    std::optional<std::string> tz;
    // The text the link holds, not a resolved path: it may be relative, and an empty string means
    // there is no link.
    std::string localtime;
    // The file's raw content, with its line end and blanks, so trimming is part of what is tested.
    std::string timezoneFile;
    const char* zone;
  } cases[] = {
      {"TZ, a name", "Asia/Shanghai", debianLink, "Europe/Paris\n", "Asia/Shanghai"},
      {"TZ, a name after a colon", ":Asia/Kolkata", debianLink, "", "Asia/Kolkata"},
      {"TZ, a zone file", ":/usr/share/zoneinfo/America/New_York", "", "", "America/New_York"},
      {"TZ, a zone file without the colon", "/usr/share/zoneinfo/posix/Asia/Tokyo", "", "",
       "Asia/Tokyo"},
      {"TZ, three levels", "America/Argentina/Buenos_Aires", "", "",
       "America/Argentina/Buenos_Aires"},
      {"TZ, UTC", "UTC", debianLink, "", "UTC"},
      {"TZ, a signed Etc zone", "Etc/GMT-8", "", "", "Etc/GMT-8"},
      {"TZ, a name the database keeps for old systems", "EST5EDT", "", "", "EST5EDT"},
      // PHP knows no POSIX rules; the next source is asked.
      {"TZ, a POSIX rule", "CST-8", debianLink, "", "Europe/Berlin"},
      {"TZ, a POSIX rule with daylight saving", "CET-1CEST,M3.5.0,M10.5.0/3", "", "", "UTC"},
      {"TZ, empty", "", debianLink, "", "Europe/Berlin"},
      {"TZ, a file elsewhere", "/etc/mytime", debianLink, "", "Europe/Berlin"},
      {"TZ, a climb out of the database", "../../etc/passwd", "", "Asia/Seoul", "Asia/Seoul"},
      {"TZ unset: the link", unset, debianLink, "Europe/Paris\n", "Europe/Berlin"},
      {"a relative link", unset, "../usr/share/zoneinfo/Asia/Shanghai", "", "Asia/Shanghai"},
      {"a link to the right/ variant", unset, "/usr/share/zoneinfo/right/Europe/London", "",
       "Europe/London"},
      {"a link elsewhere (NixOS, Alpine)", unset, "/etc/zoneinfo/Asia/Dubai", "", "Asia/Dubai"},
      {"a link to no zone file", unset, "/etc/nothing", "Asia/Seoul\n", "Asia/Seoul"},
      {"no link: Debian's file", unset, "", "Australia/Sydney\n", "Australia/Sydney"},
      {"no link: the file with blanks", unset, "", "  Asia/Seoul  \r\n", "Asia/Seoul"},
      {"no link, a file with no zone", unset, "", "not a zone\n", "UTC"},
      {"nothing at all", unset, "", "", "UTC"},
  };
  for (const Case& c : cases) {
    // The label is printed with a mismatch, and EXPECT lets the remaining rows run.
    EXPECT_EQ(ChooseTimeZone(c.tz, c.localtime, c.timezoneFile), c.zone) << c.what;
  }
}

// A digit or a sign alone cannot decide: Etc/GMT+12 and PST8PDT are names, UTC0 and CST-8 are not.
TEST(TimeZone, NamesAreTheDatabasesOnly) {
  for (const char* name : {"UTC", "Asia/Shanghai", "America/Port-au-Prince", "Etc/GMT+12",
                           "America/North_Dakota/New_Salem", "EST", "PST8PDT"}) {
    EXPECT_TRUE(IsZoneName(name)) << name;
  }
  // Paths, climbs, blanks and quotes would reach php.ini and the servers'
  // environment; POSIX rules are not names.
  for (const char* name :
       {"", "/etc/passwd", "Asia/", "Asia//Tokyo", "../x", "Asia/./Tokyo", "Asia/Shang hai",
        "Asia/\"x\"", "a\nb", "CST-8", "UTC0", "JST-9", "<+08>-8", "8"}) {
    // An empty part is refused at the end ("Asia/") as well as in the middle ("Asia//Tokyo"), and
    // a "." part like a "..".
    EXPECT_FALSE(IsZoneName(name)) << name;
  }
}

// Where two stores are present, as in the Fedora, Arch and openSUSE rows, the row fixes which of
// them wins. Reordering the candidates can therefore change the result for a distribution.
TEST(CaBundle, TheFirstStoreTheSystemHasInTheDistributionsOrder) {
  struct Case {
    const char* distribution;
    // The only files that exist as far as this row is concerned.
    std::set<std::string> present;
    // Empty when no store was found, which is a valid answer and not an error.
    const char* chosen;
  } cases[] = {
      {"Debian, Ubuntu",
       {"/etc/ssl/certs/ca-certificates.crt"},
       "/etc/ssl/certs/ca-certificates.crt"},
      {"Fedora",
       {"/etc/pki/tls/certs/ca-bundle.crt", "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       "/etc/pki/tls/certs/ca-bundle.crt"},
      {"Arch",
       {"/etc/ssl/certs/ca-certificates.crt", "/etc/ca-certificates/extracted/tls-ca-bundle.pem"},
       "/etc/ssl/certs/ca-certificates.crt"},
      {"Arch without its link",
       {"/etc/ca-certificates/extracted/tls-ca-bundle.pem"},
       "/etc/ca-certificates/extracted/tls-ca-bundle.pem"},
      {"openSUSE",
       {"/var/lib/ca-certificates/ca-bundle.pem", "/etc/ssl/ca-bundle.pem"},
       "/var/lib/ca-certificates/ca-bundle.pem"},
      {"none", {}, ""},
  };
  for (const Case& c : cases) {
    // The existence check is handed in as a function that looks in the row's set, so the result
    // does not depend on the stores of the machine running the test.
    EXPECT_EQ(ChooseCaBundle([&](const std::string& f) { return c.present.count(f) > 0; }),
              c.chosen)
        << c.distribution;
  }
}

}  // namespace
}  // namespace sitebox
