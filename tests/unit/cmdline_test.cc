#include "cmdline.h"

#include <gtest/gtest.h>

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
      {{"/package", "/out"}, false, RunMode::kPackage},
      {{"/PACKAGE", "--version=2", "/out"}, false, RunMode::kPackage},
      // Without its out folder it still runs, to say what it needs.
      {{"/package"}, false, RunMode::kPackage},
      {{"package", "/out"}, false, RunMode::kNone},
      {{"/keygen", "/k/author.key"}, false, RunMode::kKeygen},
      {{"/keygen"}, false, RunMode::kNone},
      {{"/keygen", "a", "b"}, false, RunMode::kNone},
      // The command line takes PHP's own arguments, none included.
      {{"/php", "artisan", "migrate"}, false, RunMode::kPhp},
      {{"/PHP"}, false, RunMode::kPhp},
      {{"php", "x.php"}, false, RunMode::kNone},
      {{"update", "/p/.Demo.update"}, true, RunMode::kUpdate},
      {{"UPDATE", "/p/.Demo.update"}, false, RunMode::kUpdate},
      {{"update"}, false, RunMode::kNone},
      {{"/update", "/p/.Demo.update"}, false, RunMode::kNone},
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

}  // namespace
}  // namespace sitebox
