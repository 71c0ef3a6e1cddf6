/*
 * Writes each milestone to standard error as one timestamped line, once the cached environment
 * check in TraceEnabled allows it.
 */
#include "trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace sitebox {

bool TraceEnabled() {
  // Evaluated on the first call only, so later changes to the variable have no effect.
  static const bool enabled = [] {
    const char* v = std::getenv("SITEBOX_TRACE");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
  }();
  return enabled;
}

void Trace(std::string_view event, std::string_view detail) {
  if (!TraceEnabled()) return;
  using namespace std::chrono;
  const long long ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::string line = "sitebox-trace " + std::to_string(ms) + " " + std::string(event);
  if (!detail.empty()) line += " " + std::string(detail);
  line += "\n";
  std::fputs(line.c_str(), stderr);
  // Flushed per line so a reader sees each event at once.
  std::fflush(stderr);
}

}  // namespace sitebox
