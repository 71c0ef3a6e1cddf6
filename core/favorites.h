// The favorites drop-down, built from the product's Favorites.ini.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sitebox {

inline constexpr std::string_view kOrganizeFavoritesCaption = "整理收藏夹...";

struct FavoriteItem {
  enum class Kind { kOrganize, kSeparator, kFolder, kAddress };
  Kind kind;
  std::string caption;  // the key, shown as written; for kSeparator "-"
  friend bool operator==(const FavoriteItem&, const FavoriteItem&) = default;
};

// The menu for Favorites.ini's text, nullopt when there is no file: the
// organize item always; with a file, a separator, the [DIRS] keys, a
// separator and the [URLS] keys, in file order. A key "-" is a separator too.
std::vector<FavoriteItem> BuildFavoritesItems(const std::optional<std::string>& iniText);

// A [DIRS] value as a folder path: a relative value lies in the program
// folder (given with its trailing '/').
// An entry that names the program folder's data folder stands for
// `dataInUse` when that is given: the database's files are elsewhere for a
// product whose data lives in the user's folder or on a read-only medium.
std::string ResolveFavoriteFolder(std::string_view value, std::string_view programPath,
                                  std::string_view dataInUse = {});

// A [URLS] value as an address: one that begins with '/' is a page of the
// product's own site, whose port changes from run to run, so it is taken
// against the site's address ("http://127.0.0.1:PORT"); any other value is
// used as it stands.
std::string ResolveFavoriteAddress(std::string_view value, std::string_view siteUrl);

}  // namespace sitebox
