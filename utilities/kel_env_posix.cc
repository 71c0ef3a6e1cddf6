// The process's own environment on Linux: the variables the launcher sets
// before any child starts, so that every child inherits them.
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string>

#include "KelClass.h"

namespace sitebox {

bool TKel::SetOsLanguageEnv() {
  std::string language;
  if (locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0))) {
    const char* v = nl_langinfo_l(_NL_IDENTIFICATION_LANGUAGE, loc);
    if (v != nullptr) language = v;
    freelocale(loc);
  }
  // The C locale identifies no language; it is the English of the messages.
  if (language.empty() || language.find("ISO/IEC") != std::string::npos) language = "English";
  return setenv("OS_LANGUAGE", language.c_str(), 1) == 0;
}

bool TKel::SetPhprcEnv(const std::string& folder) {
  std::string value = folder.empty() ? GetWorkDir() : folder;
  // Without a work folder there is no php.ini of ours to point PHP at.
  if (value.empty()) return false;
  return setenv("PHPRC", value.c_str(), 1) == 0;
}

bool TKel::SetEnv(const std::string& name, const std::string& value) {
  return !name.empty() && setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool TKel::UnsetEnv(const std::string& name) {
  return !name.empty() && unsetenv(name.c_str()) == 0;
}

}  // namespace sitebox
