#include "modes.h"

namespace sitebox::app {

void RunSplash(const std::string&) {}

}  // namespace sitebox::app
