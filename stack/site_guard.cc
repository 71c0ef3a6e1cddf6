#include "site_guard.h"

#include "config_text.h"
#include "machine_names.h"

namespace sitebox {

SiteGuard MakeSiteGuard(bool localOnly, const std::string& checkOrigin) {
  SiteGuard guard;
  if (!localOnly) guard.machineNames = MachineHostNames();
  guard.refuseForeignOrigins = IsFlagOn(checkOrigin);
  return guard;
}

}  // namespace sitebox
