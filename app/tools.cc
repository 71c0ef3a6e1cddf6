#include "modes.h"

namespace sitebox::app {

void RunConfigTool(const std::vector<std::string>&) {}
void RunIconTool(const std::vector<std::string>&) {}
void RunSplashTool(const std::vector<std::string>&) {}
void RunSetupTool(const std::vector<std::string>&) {}

}  // namespace sitebox::app
