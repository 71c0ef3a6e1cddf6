#include "cmdline.h"

#include <gtest/gtest.h>

#include "config_text.h"
#include "md5.h"

namespace sitebox {
namespace {

TEST(CommandLine, BuildQuotesThePathAndPassesParamsUnchanged) {
  EXPECT_EQ(BuildCommandLine("/a b/x", ""), "\"/a b/x\" ");
  EXPECT_EQ(BuildCommandLine("\"/a b/x\"", "-f \"c d\""), "\"/a b/x\" -f \"c d\"");
}

TEST(CommandLine, SplitByBlanksWithQuotesGrouping) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitCommandLine("\"/a b/x\" -f \"c d\""), (V{"/a b/x", "-f", "c d"}));
  EXPECT_EQ(SplitCommandLine("  a\t b  "), (V{"a", "b"}));
  EXPECT_EQ(SplitCommandLine("a\"b c\"d"), (V{"ab cd"}));
  EXPECT_EQ(SplitCommandLine("x \"\" y"), (V{"x", "", "y"}));
  EXPECT_EQ(SplitCommandLine("\"unterminated arg"), (V{"unterminated arg"}));
  EXPECT_TRUE(SplitCommandLine("").empty());
  // The server's command line of the stack, word by word.
  EXPECT_EQ(SplitCommandLine("\"--defaults-file=/w/my.ini\" \"--port=3306\" \"--skip-innodb\""),
            (V{"--defaults-file=/w/my.ini", "--port=3306", "--skip-innodb"}));
}

TEST(RunModes, ChoiceFollowsWordCountAndFile) {
  auto exists = [](const std::string& f) { return f == "/w/Config.ini"; };
  struct Case {
    std::vector<std::string> args;
    bool relaunched;
    RunMode mode;
  };
  const Case cases[] = {
      {{}, false, RunMode::kFirstStart},
      {{}, true, RunMode::kLauncher},
      {{"splash", "/w/Config.ini"}, false, RunMode::kSplash},
      {{"SPLASH", "/w/Config.ini"}, true, RunMode::kSplash},
      {{"splash"}, false, RunMode::kNone},
      {{"splash", "/missing"}, false, RunMode::kNone},
      {{"downsize", "0", "0", "0", "0", "0"}, false, RunMode::kNone},
      {{"downsize", "0", "0", "0", "0", "0", "0"}, false, RunMode::kDownSize},
      {{"/setup", "t"}, false, RunMode::kSetup},
      {{"/setup"}, false, RunMode::kNone},
      {{"/CONFIG", "t", "i"}, false, RunMode::kConfigTool},
      {{"/config", "t"}, false, RunMode::kNone},
      {{"/icon", "x"}, false, RunMode::kNone},
      {{"/Icon", "t", "i"}, false, RunMode::kIconTool},
      {{"/splash", "t", "i", "more"}, false, RunMode::kSplashTool},
      {{"-h"}, false, RunMode::kNone},
      {{"--version"}, true, RunMode::kNone},
      {{"p"}, false, RunMode::kNone},  // a piece of a tool word is no tool
      {{""}, false, RunMode::kNone},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(ChooseRunMode(c.args, c.relaunched, exists), c.mode) << label;
  }
}

TEST(Md5, Rfc1321TestSuite) {
  const std::pair<const char*, const char*> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, out] : suite) EXPECT_EQ(Md5Hex(in), out) << in;
}

TEST(ConfigText, BuiltinConfigAndFlags) {
  EXPECT_EQ(kBuiltinConfigIni,
            "[INI]\nfullscreen=0\ntitle=PHP服务器\nport=80\nip=127.0.0.1\n"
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
