// Placeholder until the resource bundle lands; helper B replaces this file.
#include "KelClass.h"

namespace sitebox {

void TKel::ExtractResourceToFile(const std::string& name, const std::string&) {
  throw Exception("Resource " + name + " not found");
}
std::optional<std::string> TKel::LoadDataResource(const std::string&) { return std::nullopt; }
void TKel::ReplaceExeIcon(const std::string&, const std::string&) {}
void TKel::UpdateDataResource(const std::string&, const std::string&, const std::string&) {}

}  // namespace sitebox
