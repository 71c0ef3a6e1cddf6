/*
 * Puts the launcher's INI files into the work folder, returning their paths, and fills the process
 * environment.
 */
#include "stack.h"

#include <cstdlib>

#include "KelClass.h"
#include "config_text.h"

namespace sitebox {

std::string ExtractConfigFile() {
  const std::string file = TKel::GetWorkDir() + "/Config.ini";
  TKel::ExtractResourceToFile("res_Config_ini", file);
  return file;
}

std::string ResetBrandFile() {
  const std::string file = TKel::GetWorkDir() + "/Brand.ini";
  for (const auto& [key, value] : BrandDefaults()) {
    TKel::WriteIniString(file, std::string(kIniSection), key, value);
  }
  return file;
}

void SetLauncherEnvironment() {
  TKel::SetPhprcEnv("");
  TKel::SetOsLanguageEnv();
  // The last argument, 1, replaces values inherited from the parent; setenv copies its strings, so
  // the temporaries may go.
  setenv("SERVER_FILENAME", TKel::GetExeFile().c_str(), 1);
  setenv("SERVER_FILEVERSION", std::string(kFileVersion).c_str(), 1);
  setenv("SERVER_APPNAME", std::string(kBuiltinTitle).c_str(), 1);
}

}  // namespace sitebox
