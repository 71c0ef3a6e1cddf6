// The packages of a finished product folder, made by its own executable:
// everything the packages need to know of the product (its id, title and
// icons) is inside the executable, so the author needs no build tree, only
// the system's dpkg-deb and tar.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "KelClass.h"
#include "config_text.h"
#include "errors.h"
#include "ini.h"
#include "modes.h"
#include "packager.h"
#include "paths.h"

namespace sitebox::app {

void RunPackageTool(const std::vector<std::string>& args) {
  product::PackageRequest request;
  product::ParsePackageArguments(std::vector<std::string>(args.begin() + 1, args.end()), request);
  // The caller's paths, from the folder the tool was run in; a missing out
  // folder is made, as the guide's commands expect.
  for (std::string* path : {&request.outDir, &request.signKeyFile, &request.notesFile}) {
    *path = TKel::CallerPath(*path);
  }
  // One inside the product folder is refused below; it is not made first.
  const std::string out = LexicallyNormalPath(request.outDir);
  const std::string inside = LexicallyNormalPath(TKel::GetExeDir()) + "/";
  if (out.rfind(inside, 0) != 0 && !TKel::MakeFolders(out)) {
    throw Exception("Cannot create the out folder \"" + request.outDir + "\". " +
                    std::strerror(errno));
  }
  const std::string exe = TKel::GetExeFile();
  request.folder = TKel::GetExeDir();
  request.exeName = exe.substr(exe.rfind('/') + 1);
  request.productId = TKel::GetProductId();
  const std::optional<std::string> config = TKel::LoadDataResource("res_Config_ini");
  const std::optional<std::string> title =
      ini::Read(config ? *config : std::string(kBuiltinConfigIni), kIniSection, "title");
  request.title = title && !title->empty() ? *title : std::string(kBuiltinTitle);
  const std::string configText = config ? *config : std::string(kBuiltinConfigIni);
  if (request.version.empty()) request.version = ProductVersion(configText);
  const std::optional<std::string> key = ini::Read(configText, kIniSection, kUpdateKeyKey);
  request.updateKey = key ? std::string(ini::TrimBlanks(*key)) : std::string();
  request.loadIcons = [exe] { return TKel::LoadMainIcons(exe); };
  const product::PackageResult made = product::BuildPackages(request);
  if (!made.debFile.empty()) std::printf("%s\n", made.debFile.c_str());
  if (!made.tarFile.empty()) std::printf("%s\n", made.tarFile.c_str());
  if (!made.updateFile.empty()) std::printf("%s\n", made.updateFile.c_str());
  if (!made.feedFile.empty()) std::printf("%s\n", made.feedFile.c_str());
}

}  // namespace sitebox::app
