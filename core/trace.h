// An opt-in trace of the launcher's milestones: with SITEBOX_TRACE set to
// anything but "0" or empty, each milestone goes to standard error as one line
// "sitebox-trace <ms since the epoch> <event> <detail>". Benchmarks and GUI
// tests read it; nothing else depends on it.
#pragma once

#include <string_view>

namespace sitebox {

bool TraceEnabled();
void Trace(std::string_view event, std::string_view detail = {});

}  // namespace sitebox
