/*
 * Checks how the program's command lines are put together, split into words and turned into a run
 * mode, and what it says when the words are wrong. BuildCommandLine and SplitCommandLine share one
 * quoting rule, so a built line splits back into its path and arguments. ChooseRunMode decides
 * from the words, a flag for a relaunched start and a callback that tells whether a file exists,
 * so no process or file is needed here.
 */
#include "cmdline.h"

#include <gtest/gtest.h>

namespace sitebox {
namespace {

// A path that already has its quotes does not get a second pair. The blank after the path is there
// even when no parameters follow.
TEST(CommandLine, BuildQuotesThePathAndPassesParamsUnchanged) {
  EXPECT_EQ(BuildCommandLine("/a b/x", ""), "\"/a b/x\" ");
  EXPECT_EQ(BuildCommandLine("\"/a b/x\"", "-f \"c d\""), "\"/a b/x\" -f \"c d\"");
}

// Quotes only switch grouping on and off and are dropped from the word, so a"b c"d is the single
// word "ab cd". An empty pair still makes a word, which keeps an empty argument in its place, and
// a missing closing quote lets the word run to the end of the line.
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
  // Only this one file exists. The splash mode needs its file and gives kNone for /missing,
  // whereas the update rows get their mode although their path is not known here.
  auto exists = [](const std::string& f) { return f == "/w/Config.ini"; };
  struct Case {
    std::vector<std::string> args;
    // Decides between kFirstStart and kLauncher when there are no words; the rows with words get
    // the mode their words ask for, whatever it says.
    bool relaunched;
    RunMode mode;
  };
  // Wrong arguments end in two ways. Words without a slash, such as splash, downsize and update,
  // give kNone, while the slash tools and unknown words give kUsageError. Counts are checked per
  // word: downsize needs six numbers after it and five are too few, /keygen takes exactly one
  // argument, and /splash accepts extra ones. Letter case does not matter.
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
      {{"/setup"}, false, RunMode::kUsageError},
      {{"/CONFIG", "t", "i"}, false, RunMode::kConfigTool},
      {{"/config", "t"}, false, RunMode::kUsageError},
      {{"/icon", "x"}, false, RunMode::kUsageError},
      {{"/Icon", "t", "i"}, false, RunMode::kIconTool},
      {{"/splash", "t", "i", "more"}, false, RunMode::kSplashTool},
      {{"/package", "/out"}, false, RunMode::kPackage},
      {{"/PACKAGE", "--version=2", "/out"}, false, RunMode::kPackage},
      // Without its out folder it still runs, to say what it needs.
      {{"/package"}, false, RunMode::kPackage},
      {{"package", "/out"}, false, RunMode::kUsageError},
      {{"/keygen", "/k/author.key"}, false, RunMode::kKeygen},
      {{"/keygen"}, false, RunMode::kUsageError},
      {{"/keygen", "a", "b"}, false, RunMode::kUsageError},
      {{"/SQL", "dump.sql"}, false, RunMode::kSqlTool},
      {{"/sql", "dump.sql", "shop"}, false, RunMode::kSqlTool},
      {{"/sql"}, false, RunMode::kUsageError},
      // The command line takes PHP's own arguments, none included; a help word
      // after the script is the script's.
      {{"/php", "artisan", "migrate"}, false, RunMode::kPhp},
      {{"/PHP"}, false, RunMode::kPhp},
      {{"/php", "wp-cli.phar", "--help"}, false, RunMode::kPhp},
      {{"/php", "-r", "echo 1;", "-h"}, false, RunMode::kPhp},
      {{"php", "x.php"}, false, RunMode::kUsageError},
      {{"update", "/p/.Demo.update"}, true, RunMode::kUpdate},
      {{"UPDATE", "/p/.Demo.update"}, false, RunMode::kUpdate},
      {{"update"}, false, RunMode::kNone},
      {{"/update", "/p/.Demo.update"}, false, RunMode::kUsageError},
      // Help, alone or after a tool word, whatever follows.
      {{"-h"}, false, RunMode::kHelp},
      {{"/?"}, true, RunMode::kHelp},
      {{"--HELP", "x"}, false, RunMode::kHelp},
      {{"/config", "--help"}, false, RunMode::kHelp},
      {{"/keygen", "/?", "b"}, false, RunMode::kHelp},
      {{"/package", "-h"}, false, RunMode::kHelp},
      {{"/php", "--help"}, false, RunMode::kHelp},
      {{"--version"}, true, RunMode::kVersion},
      {{"/Version"}, false, RunMode::kVersion},
      {{"p"}, false, RunMode::kUsageError},  // a piece of a tool word is no tool
      {{""}, false, RunMode::kUsageError},
  };
  for (const auto& c : cases) {
    // The words joined by blanks identify the failing row; the two rows without words have an
    // empty label.
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(ChooseRunMode(c.args, c.relaunched, exists), c.mode) << label;
  }
}

TEST(RunModes, UsageNamesTheToolAndWhatIsWrong) {
  // The tool is found whatever its letter case, and the text names it in lower case.
  EXPECT_EQ(UsageText({"/CONFIG", "-h"}).rfind("Usage: sitebox /config TARGET FILE.INI\n", 0), 0u);
  EXPECT_EQ(UsageText({"/package"}), kPackageUsage);
  EXPECT_EQ(UsageText({"/PHP", "/?"}).rfind("Usage: sitebox /php [ARGS...]\n", 0), 0u);
  // The program's own text lists every tool.
  const std::string all = UsageText({"--help"});
  for (const char* word :
       {"/config", "/icon", "/splash", "/setup", "/package", "/keygen", "/sql", "/php"}) {
    // The blanks around the word make sure it is found as an entry of the list, not as part of a
    // longer word or path.
    EXPECT_NE(all.find(std::string("  ") + word + " "), std::string::npos) << word;
  }
  // An unknown word is quoted back, while a known tool is told whether it got too few or too many
  // arguments: /icon needs two and got one, /keygen takes one and got two.
  EXPECT_EQ(UsageProblem({"frob"}), "unknown command \"frob\"");
  EXPECT_EQ(UsageProblem({"/icon", "t"}), "/icon needs more arguments");
  EXPECT_EQ(UsageProblem({"/keygen", "a", "b"}), "/keygen takes fewer arguments");
}

}  // namespace
}  // namespace sitebox
