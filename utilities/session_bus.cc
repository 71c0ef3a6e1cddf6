#include "session_bus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "KelClass.h"

namespace sitebox {

bool DesktopSessionBusExists() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  return runtime != nullptr && *runtime != '\0' &&
         stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

OwnSessionBus StartOwnSessionBus(const std::string& runtimeDir) {
  OwnSessionBus bus;
  const std::string dir = TKel::GetShortPrivateDir();
  if (dir.empty()) return bus;
  // The process id keeps a second start of the product (which ends at once)
  // from taking the name of the running one's bus. The folder is this
  // user's alone, and the bus lets in only its own user.
  bus.socket = dir + "/sitebox-bus-" + std::to_string(getpid());
  if (bus.socket.size() > 100) return {};
  unlink(bus.socket.c_str());  // a bus of an earlier process with this id
  bus.address = "unix:path=" + bus.socket;
  bus.pid = TKel::RunProcess(
      "dbus-daemon", "--session --nofork --nosyslog \"--address=" + bus.address + "\"", SW_HIDE, "",
      ChildLifetime::kEndsWithParent,
      runtimeDir.empty() ? std::vector<std::string>{}
                         : std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtimeDir});
  if (bus.pid == 0) return {};
  return bus;
}

bool AwaitSessionBus(const OwnSessionBus& bus, std::chrono::milliseconds limit) {
  if (bus.pid == 0) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (!TKel::ProcessExists(static_cast<std::int32_t>(bus.pid))) return false;
    if (TKel::LocalSocketAnswers(bus.socket)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace sitebox
