/*
 * Reads the last start's record, has the rule functions pick a port and the next record, and
 * rewrites the file only when that record differs; failed reads and writes are swallowed.
 */
#include "served_port_store.h"

#include "KelClass.h"
#include "server_stack.h"

namespace sitebox {

ServedPort ChooseWebServerPort(int configuredPort, bool localOnly) {
  const std::string folder = TKel::GetSiteDataDir();
  // An empty folder must not be joined, or the path would start at the system's root.
  const std::string file =
      folder.empty() ? std::string() : folder + "/" + std::string(kServedPortFile);
  std::optional<ServedPort> last;
  if (!file.empty() && TKel::FileExists(file)) {
    try {
      last = ParseServedPort(TKel::ReadFileText(file));
    } catch (...) {
      // An unreadable file remembers nothing.
    }
  }
  const int port = ChooseServedPort(configuredPort, last,
                                    [&](int from) { return FindWebServerPort(from, localOnly); });
  // Without a usable port this returns before the write, so the remembered record survives for the
  // next start.
  if (port <= 0) return {configuredPort, port, port};
  const ServedPort next = NextServedPort(configuredPort, last, port);
  if (!file.empty() && (!last || last->configured != next.configured ||
                        last->served != next.served || last->home != next.home)) {
    try {
      TKel::WriteFileText(file, ServedPortText(next));
    } catch (...) {
      // A full disk only costs the next start its memory of this port.
    }
  }
  return next;
}

}  // namespace sitebox
