#include "served_port_store.h"

#include "KelClass.h"
#include "served_port.h"
#include "server_stack.h"

namespace sitebox {

int ChooseWebServerPort(int configuredPort, bool localOnly) {
  const std::string folder = TKel::GetSiteDataDir();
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
  if (!file.empty() && port > 0 &&
      (!last || last->configured != configuredPort || last->served != port)) {
    try {
      TKel::WriteFileText(file, ServedPortText({configuredPort, port}));
    } catch (...) {
      // A full disk only costs the next start its memory of this port.
    }
  }
  return port;
}

}  // namespace sitebox
