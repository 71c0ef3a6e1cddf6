#include "config_text.h"

#include <gtest/gtest.h>

namespace sitebox {
namespace {

TEST(ConfigText, BuiltinConfigAndFlags) {
  EXPECT_EQ(kBuiltinConfigIni,
            "[INI]\nfullscreen=0\ntitle=PHP服务器\nport=8765\nip=127.0.0.1\n"
            "copyfilestoharddisk=0\nbrand=0");
  EXPECT_FALSE(IsFlagOn("0"));
  for (const char* on : {"", "1", "00", "no", "0 x"}) EXPECT_TRUE(IsFlagOn(on)) << on;
  ASSERT_EQ(BrandDefaults().size(), 14u);
  EXPECT_EQ(BrandDefaults().front().first, "splashfilename");
  EXPECT_EQ(BrandDefaults().back(), (std::pair<std::string, std::string>{"brand", "1"}));
}

TEST(ConfigText, BrowserSubstitutionsIgnoreCase) {
  EXPECT_EQ(SubstituteBrowserPath("{BIN}/b/{bin}", "/p/bin"), "/p/bin/b//p/bin");
  EXPECT_EQ(SubstituteBrowserParams("--app={Url} --d={Bin}", "/p/bin", 8080),
            "--app=http://127.0.0.1:8080 --d=/p/bin");
  // "{bin}" goes first, so a bin folder that holds "{url}" gets the address too.
  EXPECT_EQ(SubstituteBrowserParams("{bin}", "/{url}", 81), "/http://127.0.0.1:81");
}

}  // namespace
}  // namespace sitebox
