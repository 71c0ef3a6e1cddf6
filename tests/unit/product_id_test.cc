#include "product_id.h"

#include <gtest/gtest.h>

namespace sitebox {
namespace {

TEST(ProductId, RefusesWhatCouldLeaveItsFolderOrMislead) {
  const struct {
    std::string id;
    bool ok;
  } cases[] = {
      {"com.example.shop", true},
      {"shop", true},
      {"my_shop-2", true},
      {"商店", true},
      {"", false},
      {"a/b", false},
      {"a\\b", false},
      {"..", false},
      {"a..b", false},
      {".", false},
      {".hidden", false},
      {"-rf", false},
      {"my shop", false},
      {"my\tshop", false},
      {"my\nshop", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"a\xC2\xA0"
       "b",
       false},
      {"\xE3\x80\x80", false},
      {"\xff\xfe", false},
      {"\xC0\xAF", false},  // an overlong "/"
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProductIdProblem(c.id).empty(), c.ok) << "\"" << c.id << "\"";
  }
}

TEST(ProductId, FromTheTitleIsAlwaysUsableAndTellsTitlesApart) {
  EXPECT_EQ(ProductIdFromTitle("My Shop"), "my-shop");
  EXPECT_EQ(ProductIdFromTitle("  Shop 2.0 "), "shop-2-0");
  const std::string chinese = ProductIdFromTitle("PHP服务器");
  EXPECT_EQ(chinese.rfind("php-", 0), 0u) << chinese;
  EXPECT_NE(chinese, ProductIdFromTitle("PHP商店"));
  EXPECT_EQ(ProductIdFromTitle("商店").rfind("sitebox-", 0), 0u);
  EXPECT_EQ(ProductIdFromTitle("").rfind("sitebox-", 0), 0u);
  for (const char* title : {"", "../..", "a/b", "商店", "My Shop", "-x-", "\x01\x02"}) {
    EXPECT_EQ(ProductIdProblem(ProductIdFromTitle(title)), "") << title;
  }
  EXPECT_LE(ProductIdFromTitle(std::string(300, 'x') + "!").size(), kMaxProductIdLength);
}

TEST(ProductId, TheAuthorsIdWinsOnlyWhenUsable) {
  EXPECT_EQ(EffectiveProductId(" com.example.shop ", "Shop"), "com.example.shop");
  EXPECT_EQ(EffectiveProductId("", "Shop"), "shop");
  EXPECT_EQ(EffectiveProductId("../etc", "Shop"), "shop");
}

}  // namespace
}  // namespace sitebox
