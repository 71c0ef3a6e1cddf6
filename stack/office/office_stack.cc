/*
 * Turns the product's folders, configuration and a chosen port into one Setup, starts the pairing
 * service with it and returns the site's inputs for the web server. The folder and port checks
 * that throw here come before Start, so such a failure never reaches the service.
 */
#include "KelClass.h"
#include "config_text.h"
#include "errors.h"
#include "office_protocol.h"
#include "office_service.h"
#include "server_config.h"
#include "server_files.h"
#include "server_stack.h"
#include "site_guard.h"

namespace sitebox {

OfficeSite StartOffice(ServerStack& stack, int webPort) {
  if (!stack.Office) stack.Office = std::make_shared<OfficeService>();
  OfficeService& office = *stack.Office;
  std::string whyNot;
  const std::string userData = TKel::GetUserDataDir(whyNot);
  if (userData.empty()) throw Exception(whyNot);
  const std::string work = UsableWorkDir();
  const std::string shortDir = TKel::GetShortPrivateDir();
  if (shortDir.empty()) throw Exception("No private folder is left for the pairing service.");

  int wanted = kDefaultOfficePort;
  const std::string configured = stack.ReadConfig(std::string(kOfficePortKey));
  if (!configured.empty()) wanted = ParsePortValue(configured);
  // Over a restart the port stays while it is free: the devices and the
  // announcement know it.
  if (office.OfficePort() > 0 && office.OfficePort() != webPort &&
      !TKel::IsPortInUse(office.OfficePort(), false)) {
    // Port 0 means no earlier start. Otherwise the kept port wins even over a configured one.
    wanted = office.OfficePort();
  }
  int port = TKel::FindFreePort(wanted, false);
  // The web server may not be listening yet, so its port can still look free. With both at 8080,
  // the search resumes at 8081.
  if (port == webPort) port = TKel::FindFreePort(webPort + 1, false);
  if (port <= 0) throw Exception("No free port is left for the office's HTTPS.");

  OfficeService::Setup setup;
  setup.folder = userData + "/" + std::string(kOfficeFolder);
  setup.workDir = work;
  // A Unix socket's path is limited to about 108 bytes on Linux, hence the short folder.
  setup.socketPath = shortDir + "/pair-" + TKel::PathHash() + ".sock";
  setup.openssl = stack.BinDir + std::string(kApacheDir) + "/openssl";
  setup.title = stack.AppTitle;
  setup.appId = TKel::GetProductId();
  setup.version = stack.ReadConfig("version");
  setup.officePort = port;
  office.Start(setup);
  office.Announce();
  const SiteGuard network = MakeSiteGuard(false, "", "", stack.ReadConfig(kCheckOriginKey));
  return office.Site(webPort, TKel::GetExePath() + "www", network);
}

}  // namespace sitebox
