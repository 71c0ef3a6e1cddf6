// The names this machine answers under on its network, which the web server
// accepts as a request's host when the product serves every address.
#pragma once

#include <string>
#include <vector>

namespace sitebox {

// The machine's host name, its canonical name where the resolver knows one,
// and the host name under ".local" (multicast DNS) when it has no domain of
// its own; sorted, each once.
std::vector<std::string> MachineHostNames();

}  // namespace sitebox
