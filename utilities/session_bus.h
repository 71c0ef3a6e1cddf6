// The session bus of a launcher started where the desktop has none (a bare X
// session, a remote display). The toolkit and the browser engine would then
// have GLib start one through X11 (dbus-launch), with the accessibility bus
// and its registry on it, all of which outlive a launcher that is killed.
// The launcher starts its own bus instead, which ends with it: the bus gets
// the parent-death signal, and what the bus started for the window (the
// accessibility bus launcher and its registry) ends when the bus goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sitebox {

// True when this session has a bus of the desktop's: DBUS_SESSION_BUS_ADDRESS
// is set, or the session's runtime folder has its "bus" socket.
bool DesktopSessionBusExists();

struct OwnSessionBus {
  std::uint32_t pid = 0;  // 0: no bus could be started (dbus-daemon missing)
  std::string socket;     // where it listens
  std::string address;    // for DBUS_SESSION_BUS_ADDRESS
};

// Starts dbus-daemon with the session's configuration, listening on a socket
// in this user's private folder, as a child that ends with this process (its
// thread: call it from the thread that lives as long as the process).
// `runtimeDir`, when given, is the XDG_RUNTIME_DIR of the bus and of what it
// starts: without a session there is none, and the accessibility bus would
// make its socket's folder in the user's cache, where it stays.
OwnSessionBus StartOwnSessionBus(const std::string& runtimeDir);

// Waits up to `limit` until the bus listens; false when it ended or did not.
bool AwaitSessionBus(const OwnSessionBus& bus, std::chrono::milliseconds limit);

}  // namespace sitebox
