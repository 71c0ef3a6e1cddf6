#include "config_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brand_rules.h"
#include "ini.h"
#include "server_config.h"
#include "shell_texts.h"

namespace sitebox {
namespace {

// The built-in Config.ini as the launcher reads it, through the INI engine:
// one [INI] section; the address is the loopback one, the port a usable
// port that the web server may listen on; a plain product, not rebranded,
// not full screen, not copied to the hard disk; the toolbar, status bar and
// tray icon, which it does not name, on.
TEST(ConfigText, TheBuiltinConfigAsTheLauncherReadsIt) {
  EXPECT_EQ(ini::Sections(kBuiltinConfigIni), std::vector<std::string>{std::string(kIniSection)});
  auto read = [](const char* key) { return ini::Read(kBuiltinConfigIni, kIniSection, key); };
  EXPECT_EQ(read("ip"), std::string(kLoopback));
  ASSERT_TRUE(read("port").has_value());
  const int port = ParsePortValue(*read("port"));
  EXPECT_GE(port, kMinPort);
  EXPECT_LE(port, kMaxPort);
  EXPECT_FALSE(BrowsersRefusePort(port)) << port;
  ASSERT_TRUE(read("title").has_value());
  EXPECT_NE(*read("title"), "");
  for (const char* off : {"brand", "fullscreen", "copyfilestoharddisk"}) {
    ASSERT_TRUE(read(off).has_value()) << off;
    EXPECT_FALSE(IsFlagOn(*read(off))) << off;
  }
  for (const char* on : {"toolbar", "statusbar", "trayicon"}) {
    EXPECT_TRUE(IsFlagOn(read(on).value_or(""))) << on;
  }
  // A file the tools write back: no line break after the last line.
  EXPECT_NE(kBuiltinConfigIni.back(), '\n');
}

TEST(ConfigText, TheProductsVersionIsOneDotZeroUntilTheAuthorGivesOne) {
  const struct {
    std::string ini;
    const char* version;
  } cases[] = {
      {std::string(kBuiltinConfigIni), "1.0"}, {"[INI]\nversion=2.3.1\n", "2.3.1"},
      {"[INI]\nversion = 1.1 \n", "1.1"},      {"[INI]\nversion=\n", "1.0"},
      {"[Other]\nversion=9\n", "1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProductVersion(c.ini), c.version) << c.ini;
}

TEST(ConfigText, Flags) {
  EXPECT_FALSE(IsFlagOn("0"));
  for (const char* on : {"", "1", "00", "no", "0 x"}) EXPECT_TRUE(IsFlagOn(on)) << on;
}

// Brand.ini's defaults are the rebrand dialog's sixteen values, in the
// dialog's order, then brand=1; and the dialog can read them back.
TEST(ConfigText, BrandDefaultsAreTheDialogsValues) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : BrandDefaults()) keys.push_back(key);
  std::vector<std::string> dialog;
  for (const BrandField& f : BrandFields()) dialog.emplace_back(f.key);
  dialog.emplace_back("brand");
  EXPECT_EQ(keys, dialog);
  EXPECT_EQ(BrandDefaults().back().second, "1");
  std::string text = "[INI]\n";
  for (const auto& [key, value] : BrandDefaults()) text += key + "=" + value + "\n";
  const BrandValues values = BrandValuesFromIni([&](const std::string& key) {
    std::string v = ini::Read(text, kIniSection, key).value_or("");
    return v.size() >= 2 && v.front() == '"' ? v.substr(1, v.size() - 2) : v;
  });
  EXPECT_EQ(values.title, "My Program");
  EXPECT_GE(values.port, kMinPort);
  EXPECT_LE(values.port, kMaxPort);
}

TEST(ConfigText, BrowserSubstitutionsIgnoreCase) {
  EXPECT_EQ(SubstituteBrowserPath("{BIN}/b/{bin}", "/p/bin"), "/p/bin/b//p/bin");
  EXPECT_EQ(SubstituteBrowserParams("--app={Url} --d={Bin}", "/p/bin", 8080),
            "--app=http://127.0.0.1:8080 --d=/p/bin");
  // "{bin}" goes first, so a bin folder that holds "{url}" gets the address too.
  EXPECT_EQ(SubstituteBrowserParams("{bin}", "/{url}", 81), "/http://127.0.0.1:81");
  // The path that hands over the site's key follows the address, before
  // whatever path the parameters add.
  EXPECT_EQ(SubstituteBrowserParams("--app={url}/shop/", "/p/bin", 81, "/.sitebox-key/ab"),
            "--app=http://127.0.0.1:81/.sitebox-key/ab/shop/");
}

}  // namespace
}  // namespace sitebox
