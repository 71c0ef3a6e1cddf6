/*
 * Checks how the text of the favorites file becomes menu items, and how a chosen entry is turned
 * into a folder path or web address. Items carry only a kind and a label, so the values are
 * resolved separately.
 */
#include "favorites.h"

#include <gtest/gtest.h>

namespace sitebox {
namespace {

using K = FavoriteItem::Kind;

TEST(FavoritesMenuTest, NoFileGivesOnlyTheOrganizeItem) {
  EXPECT_EQ(BuildFavoritesItems(std::nullopt),
            (std::vector<FavoriteItem>{{K::kOrganize, "整理收藏夹..."}}));
}

// Folders come first although [urls] precedes [DIRS] in the text; within each section the file's
// order holds. A key of "-" becomes a separator, while comments and unknown sections add nothing.
TEST(FavoritesMenuTest, FoldersThenAddressesInFileOrderBetweenSeparators) {
  const std::string ini =
      "[urls]\nphpMyAdmin=http://127.0.0.1/phpmyadmin\n-=\nDocs=http://d/\n"
      "[Other]\nx=y\n"
      "[DIRS]\n;comment=1\nWeb Root=www\nMySQL data directory=data\n&Logs=/var/log\n";
  EXPECT_EQ(BuildFavoritesItems(ini), (std::vector<FavoriteItem>{
                                          {K::kOrganize, "整理收藏夹..."},
                                          {K::kSeparator, "-"},
                                          {K::kFolder, "Web Root"},
                                          {K::kFolder, "MySQL data directory"},
                                          {K::kFolder, "&Logs"},
                                          {K::kSeparator, "-"},
                                          {K::kAddress, "phpMyAdmin"},
                                          {K::kSeparator, "-"},
                                          {K::kAddress, "Docs"},
                                      }));
}

TEST(FavoritesMenuTest, EmptyOrMissingSectionsKeepBothSeparators) {
  EXPECT_EQ(BuildFavoritesItems(std::string("[DIRS]\nA=/a\n")),
            (std::vector<FavoriteItem>{{K::kOrganize, "整理收藏夹..."},
                                       {K::kSeparator, "-"},
                                       {K::kFolder, "A"},
                                       {K::kSeparator, "-"}}));
  // An empty file is not the same as no file: it gives the organize item and both separators,
  // three items instead of one.
  EXPECT_EQ(BuildFavoritesItems(std::string()).size(), 3u);
}

// Paths are trimmed, and relative ones are joined to the program folder with or without its final
// slash.
TEST(FavoritesMenuTest, RelativeFoldersLieInTheProgramFolder) {
  EXPECT_EQ(ResolveFavoriteFolder("data", "/opt/p/"), "/opt/p/data");
  EXPECT_EQ(ResolveFavoriteFolder("./www/x", "/opt/p"), "/opt/p/www/x");
  EXPECT_EQ(ResolveFavoriteFolder(" /srv/site ", "/opt/p/"), "/srv/site");
  // The data folder in use, where it is not the program folder's.
  const char* inUse = "/home/u/.local/share/shop/data";
  // Every spelling that leads to the program folder's data folder is redirected to the one in use,
  // even "www/../data". A folder below it, such as data/mysql, is not.
  for (const char* entry : {"data", "./data", "data/", "/opt/p/data", "www/../data"}) {
    EXPECT_EQ(ResolveFavoriteFolder(entry, "/opt/p/", inUse), inUse) << entry;
  }
  EXPECT_EQ(ResolveFavoriteFolder("data/mysql", "/opt/p/", inUse), "/opt/p/data/mysql");
  // One leading slash means a path on the local server. Two mean a host follows, so that address
  // stays as it is.
  EXPECT_EQ(ResolveFavoriteAddress("/phpmyadmin/", "http://127.0.0.1:8080"),
            "http://127.0.0.1:8080/phpmyadmin/");
  EXPECT_EQ(ResolveFavoriteAddress("http://example.com/", "http://127.0.0.1:81"),
            "http://example.com/");
  EXPECT_EQ(ResolveFavoriteAddress("//example.com/x", "http://127.0.0.1:81"), "//example.com/x");
}

}  // namespace
}  // namespace sitebox
