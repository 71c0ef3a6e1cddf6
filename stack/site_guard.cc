/*
 * Gathers what the web server's access rules are made from and readies the preload library for
 * both servers. WritePeerGuard comes first: the path it returns goes into the two environment
 * builders, which only join strings and check nothing. A failure comes back as an empty path with
 * a reason, and no state is kept between calls.
 */
#include "site_guard.h"

#include <sys/statvfs.h>

#include <optional>

#include "KelClass.h"
#include "config_text.h"
#include "machine_names.h"

namespace sitebox {

namespace {

// With "/w/g.so" and "/a.so" this gives "LD_PRELOAD=/w/g.so:/a.so"; an empty `inherited` adds no
// colon.
std::string Preload(const std::string& library, const std::string& inherited) {
  return "LD_PRELOAD=" + library + (inherited.empty() ? "" : ":" + inherited);
}

}  // namespace

SiteGuard MakeSiteGuard(bool localOnly, const std::string& siteKey, const std::string& ownRequests,
                        const std::string& checkOrigin) {
  SiteGuard guard;
  // Only one branch's fields are filled; the others keep SiteGuard's defaults.
  if (localOnly) {
    guard.siteKey = siteKey;
    guard.ownRequests = ownRequests;
  } else {
    guard.machineNames = MachineHostNames();
  }
  guard.refuseForeignOrigins = IsFlagOn(checkOrigin);
  return guard;
}

std::string WritePeerGuard(std::string& problem) {
  const std::string work = TKel::GetWorkDir();
  const std::optional<std::string> bytes = TKel::LoadDataResource(kPeerGuardResource);
  if (work.empty() || !bytes) {
    problem = "this program does not carry it";
    return {};
  }
  // The loader splits its list at blanks and colons and knows no escape.
  if (work.find_first_of(" :\t\n") != std::string::npos) {
    problem = "the work folder \"" + work + "\" has a blank or a colon in its path";
    return {};
  }
  struct statvfs fs {};
  // The loader must map the library as executable, which a noexec mount refuses. A failing statvfs
  // does not stop the write.
  if (statvfs(work.c_str(), &fs) == 0 && (fs.f_flag & ST_NOEXEC) != 0) {
    problem = "the work folder \"" + work + "\" lies on a file system that runs no programs";
    return {};
  }
  const std::string library = work + "/sitebox-peer-guard.so";
  try {
    TKel::WriteFileText(library, *bytes);
  } catch (const std::exception& e) {
    problem = e.what();
    return {};
  }
  return library;
}

std::vector<std::string> DatabaseGuardEnvironment(const std::string& library,
                                                  const std::string& inherited) {
  return {Preload(library, inherited), "SITEBOX_GUARD_REFUSAL=mysql"};
}

std::vector<std::string> WebGuardEnvironment(const std::string& library,
                                             const std::string& inherited,
                                             const std::string& ownRequests, int port) {
  return {Preload(library, inherited), "SITEBOX_GUARD_FROM=" + ownRequests,
          "SITEBOX_GUARD_MARK=" + ownRequests + ":" + std::to_string(port)};
}

}  // namespace sitebox
