/*
 * Collects the machine's names from the system and the resolver; a failed lookup only leaves its
 * name out.
 */
#include "machine_names.h"

#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace sitebox {

std::vector<std::string> MachineHostNames() {
  std::vector<std::string> names;
  // The spare last byte stays zero, so a cut-off name still ends.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return names;
  names.push_back(host);
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
    if (found != nullptr && found->ai_canonname != nullptr) names.push_back(found->ai_canonname);
    freeaddrinfo(found);
  }
  if (std::strchr(host, '.') == nullptr) names.push_back(std::string(host) + ".local");
  // unique drops only neighbouring duplicates, so the sort must come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace sitebox
