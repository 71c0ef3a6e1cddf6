// Which port the web server gets at a start, so that the site keeps one
// address from run to run. Applications store the address they were
// installed at (a site URL, a server name) and redirect to it and link their
// style sheets by it; a site that moves to another port then shows nothing.
// So the port the product was last served on for this user is kept with the
// user's data for the product and taken again while it is free, as long as
// Config.ini still names the port it was chosen for.
//
// The file also keeps the site's home port: the port it was first served on
// for this user, which is the one its stored addresses name. It is taken
// first whenever it is free; when it is not, the window shows the site at it
// all the same (core/port_move.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sitebox {

// The name of the file, in the user's site data folder, that remembers it.
inline constexpr std::string_view kServedPortFile = "ServedPort.ini";

struct ServedPort {
  int configured = 0;  // Config.ini's port at that start
  int served = 0;      // the port the web server got
  int home = 0;        // the port first served for this Config.ini port
};

// The file's text, and back; nullopt for a text that holds no usable pair.
// A file written before the home port was kept names none: its `served` is
// the home port then, the port the site has most likely stored.
std::string ServedPortText(const ServedPort& port);
std::optional<ServedPort> ParseServedPort(std::string_view text);

// The port for this start. `firstFree(p)` is the first port from p upward
// that the web server may take, -1 when there is none. When the file was
// written for the same configured port, its home port comes first and the
// last port served second, each while it is free; else the search runs from
// the configured port upward.
int ChooseServedPort(int configured, const std::optional<ServedPort>& last,
                     const std::function<int(int)>& firstFree);

// What the file holds after a start on `port`: the home port stays while
// Config.ini names the port it was chosen for; a changed Config.ini port
// means the author or the user chose another address on purpose, and the
// port of this start becomes the home port.
ServedPort NextServedPort(int configured, const std::optional<ServedPort>& last, int port);

}  // namespace sitebox
