#include <cstdio>
#include <iostream>

#include "KelClass.h"
#include "config_text.h"
#include "modes.h"
#include "stack.h"

namespace sitebox::app {

void RunFirstStart(const std::string& exeFile) {
  // The launcher is this executable again, without arguments, marked as
  // re-launched. Whether it starts is not examined: this process ends anyway.
  TKel::RunProcess(exeFile, "", kRelaunchShowCode);
}

void RunLauncher() {
  if (!TKel::IsFirstInstance(TKel::PathHash(TKel::GetExeFile()))) return;
  SetLauncherEnvironment();
  const std::string configFile = ExtractConfigFile();
  const std::string brandFile = ResetBrandFile();
  (void)TKel::ReadIniString(configFile, std::string(kIniSection), "title");
  (void)TKel::ReadIniString(brandFile, std::string(kIniSection), "title");
  TKel::RemoveFolder(TKel::GetWorkDir());
}

void ReportUnhandledError(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace sitebox::app
