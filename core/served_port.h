// Which port the web server gets at a start, so that the site keeps one
// address from run to run. Applications store the address they were
// installed at (a site URL, a server name) and redirect to it and link their
// style sheets by it; a site that moves to another port then shows nothing.
// So the port the product was last served on for this user is kept with the
// user's data for the product and taken again while it is free, as long as
// Config.ini still names the port it was chosen for.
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
};

// The file's text, and back; nullopt for a text that holds no usable pair.
std::string ServedPortText(const ServedPort& port);
std::optional<ServedPort> ParseServedPort(std::string_view text);

// The port for this start. `firstFree(p)` is the first port from p upward
// that the web server may take, -1 when there is none. The last port served
// comes first when it was chosen for the same configured port and is free
// now; else the search runs from the configured port upward.
int ChooseServedPort(int configured, const std::optional<ServedPort>& last,
                     const std::function<int(int)>& firstFree);

}  // namespace sitebox
