/*
 * Builds the menu items from the ini text and turns the values behind them into usable targets.
 * The items carry keys alone; a value is resolved separately, against the program folder for a
 * folder or the site's address for a page.
 */
#include "favorites.h"

#include "ini.h"
#include "paths.h"

namespace sitebox {

std::vector<FavoriteItem> BuildFavoritesItems(const std::optional<std::string>& iniText) {
  using K = FavoriteItem::Kind;
  std::vector<FavoriteItem> items{{K::kOrganize, std::string(kOrganizeFavoritesCaption)}};
  if (!iniText) return items;
  auto addSection = [&](std::string_view section, K kind) {
    // The separator is added even when the section has no keys.
    items.push_back({K::kSeparator, "-"});
    for (const std::string& key : ini::SectionKeys(*iniText, section)) {
      items.push_back({key == "-" ? K::kSeparator : kind, key});
    }
  };
  addSection("DIRS", K::kFolder);
  addSection("URLS", K::kAddress);
  return items;
}

std::string ResolveFavoriteFolder(std::string_view value, std::string_view programPath,
                                  std::string_view dataInUse) {
  std::string v(ini::TrimBlanks(value));
  if (v.empty()) return v;
  std::string base(programPath);
  if (!base.empty() && base.back() != '/') base += '/';
  std::string resolved = v;
  if (v.front() != '/') {
    if (v.starts_with("./")) v.erase(0, 2);
    resolved = base + v;
  }
  // Both sides are normalized first, so "data", "./data" and the absolute spelling all match.
  if (!dataInUse.empty() && LexicallyNormalPath(resolved) == LexicallyNormalPath(base + "data")) {
    return std::string(dataInUse);
  }
  return resolved;
}

std::string ResolveFavoriteAddress(std::string_view value, std::string_view siteUrl) {
  std::string v(ini::TrimBlanks(value));
  // "//host/page" names another host, so it is not joined to the site.
  if (!v.starts_with("/") || v.starts_with("//")) return v;
  std::string base(siteUrl);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + v;
}

}  // namespace sitebox
