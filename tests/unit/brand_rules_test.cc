/*
 * Drives the rebranding dialog's rules without a window or real folders. A BrandValues goes
 * through ShowBrandValues into BrandControls, a test edits these the way a user would, and
 * TakeBrandValues turns them back into values, with the old values as fallback. Questions about
 * paths go to a PathProbe that answers from the sets in FakeTree. The remaining tests cover the
 * port field, the refused output folders, where pickers start, the Brand.ini entries and the
 * folders to copy from. Most tests are tables whose rows are named in the failure message.
 */
#include "brand_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "config_text.h"
#include "errors.h"

namespace sitebox {
namespace {

// A made-up folder tree: the program folder /prog/ with www and data/mysql,
// an image, an icon and an output folder elsewhere.
class FakeTree {
 public:
  // Paths are compared as exact strings and a parent is not implied by its children: /pics/app.ico
  // is a file here, yet /pics is no folder. A path with a trailing slash or stray blanks is
  // therefore not found.
  std::set<std::string> files{"/pics/splash.png", "/pics/app.ico", "/prog/www/index.php"};
  std::set<std::string> folders{"/prog",           "/prog/www", "/prog/data", "/prog/data/mysql",
                                "/prog/data/shop", "/db/shop",  "/out",       "/site"};
  // The callbacks give, in this order, the full path, whether it is a file and whether it is a
  // folder. The last two hold `this`, so they see later changes to the sets, and the tree must
  // outlive the probe. The first needs a non-empty path, since it reads front(): "www" becomes
  // "/prog/www", while "/site" stays as it is.
  PathProbe Probe() const {
    return {[](const std::string& p) { return p.front() == '/' ? p : "/prog/" + p; },
            [this](const std::string& p) { return files.count(p) > 0; },
            [this](const std::string& p) { return folders.count(p) > 0; }};
  }
};

// The path values stay empty, so a test sets just those it is about.
BrandValues Defaults() {
  BrandValues v;
  v.title = "My Program";
  v.toolbar = v.statusbar = v.trayicon = v.copyfilestoharddisk = "1";
  v.fullscreen = "0";
  v.ip = "127.0.0.1";
  v.port = 80;
  return v;
}

// In the on/off boxes item 0 is (Y) and item 1 is (N). An empty flag counts as on and gives 0,
// "yes" gives 0 and "0" gives 1. The address box has its own meaning: 1 stands for every
// interface, which both "all" and an empty ip select.
TEST(BrandRulesTest, ShowingFillsTheControlsFromTheValues) {
  FakeTree tree;
  BrandValues empty;  // every value an empty string, port 0
  BrandValues set = Defaults();
  set.splashfilename = "/pics/splash.png";
  set.iconfile = "/pics/app.ico";
  set.datadir = "/db/shop";
  set.srcdir = "/site";
  set.outputdir = "/out";
  set.toolbar = "yes";  // a word is on
  set.statusbar = "0";
  set.ip = "all";
  set.version = "1.1";
  set.updatefeed = "https://example.com/demo.feed";
  set.updatekey = "S2V5";
  // Differs from `set` in two paths only, so the expected row differs only in the icon and output
  // prompts.
  BrandValues gone = set;
  gone.iconfile = "/pics/deleted.ico";
  gone.outputdir = "/removed";

  const struct {
    const char* what;
    BrandValues values;
    BrandControls shown;
  } cases[] = {
      {"empty values: prompts, (Y) items, and not loopback",
       empty,
       {std::string(kImagePrompt), "", std::string(kIconPrompt), 0, 0, 0, 0, 1, 0,
        std::string(kDataDirPrompt), std::string(kSrcDirPrompt), std::string(kOutputDirPrompt), 0,
        true, true, "", "", ""}},
      {"existing paths and flags as given",
       set,
       {"/pics/splash.png", "My Program", "/pics/app.ico", 0, 1, 0, 1, 1, 80, "/db/shop", "/site",
        "/out", 0, true, true, "1.1", "https://example.com/demo.feed", "S2V5"}},
      {"paths that name nothing show their prompts",
       gone,
       {"/pics/splash.png", "My Program", std::string(kIconPrompt), 0, 1, 0, 1, 1, 80, "/db/shop",
        "/site", std::string(kOutputDirPrompt), 0, true, true, "1.1",
        "https://example.com/demo.feed", "S2V5"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShowBrandValues(c.values, "/prog/", tree.Probe()), c.shown) << c.what;
  }

  // The rows follow the program folder at every showing.
  tree.folders.erase("/prog/data/mysql");
  // Erasing /prog/data/mysql turns off the data row alone. The switch depends on the program's own
  // folder, not on datadir, which still names /db/shop. No new tree is needed, because a probe
  // reads the sets when it is asked.
  BrandControls shown = ShowBrandValues(set, "/prog/", tree.Probe());
  EXPECT_FALSE(shown.dataRowEnabled);
  EXPECT_TRUE(shown.srcRowEnabled);
  EXPECT_EQ(shown.dataDir, "/db/shop");  // still shows the existing folder
  tree.folders.erase("/prog/www");
  EXPECT_FALSE(ShowBrandValues(set, "/prog/", tree.Probe()).srcRowEnabled);
}

// `given` starts with two dead paths, the icon and the output folder. Both are shown as prompts,
// so confirming at once also proves that a prompt brings back the old text, such as
// /pics/deleted.ico, and does not blank it.
TEST(BrandRulesTest, ConfirmingTakesOverOnlyPathsThatNameSomething) {
  FakeTree tree;
  BrandValues given = Defaults();
  given.iconfile = "/pics/deleted.ico";
  given.datadir = "/db/shop";
  given.outputdir = "/nowhere";

  // `edit` plays the user and `expect` applies the change that should result; an empty `expect`
  // means the edit must be ignored. Both are plain function pointers, so the lambdas in the table
  // cannot capture anything, the tree included.
  struct Case {
    const char* what;
    void (*edit)(BrandControls&);
    void (*expect)(BrandValues&);
  };
  // A typed path is trimmed, completed by the probe and then checked for the right kind. "  www\t"
  // becomes "www", then "/prog/www", which is a folder and is stored in full. /pics/app.ico exists
  // too, but as a file, so srcdir keeps its old value.
  const Case cases[] = {
      {"confirming at once changes nothing", [](BrandControls&) {}, [](BrandValues&) {}},
      {"prompts left in the boxes keep the values",
       [](BrandControls& c) {
         c.image = std::string(kImagePrompt);
         c.outputDir = std::string(kOutputDirPrompt);
       },
       [](BrandValues&) {}},
      {"a relative www becomes the program's www", [](BrandControls& c) { c.srcDir = "  www\t"; },
       [](BrandValues& v) { v.srcdir = "/prog/www"; }},
      {"a file where a folder belongs is not taken",
       [](BrandControls& c) { c.srcDir = "/pics/app.ico"; }, [](BrandValues&) {}},
      {"a folder where a file belongs is not taken", [](BrandControls& c) { c.icon = "/site"; },
       [](BrandValues&) {}},
      {"an emptied box is no path (not the program folder)",
       [](BrandControls& c) { c.outputDir = ""; }, [](BrandValues&) {}},
      {"new existing paths are taken, trimmed",
       [](BrandControls& c) {
         // The blanks and the line break must go before the lookup, because the tree holds the
         // bare names only.
         c.image = " /pics/splash.png ";
         c.icon = "/pics/app.ico\n";
         c.outputDir = "/out";
       },
       [](BrandValues& v) {
         v.splashfilename = "/pics/splash.png";
         v.iconfile = "/pics/app.ico";
         v.outputdir = "/out";
       }},
      {"a disabled database row is read like an enabled one",
       [](BrandControls& c) {
         // The enabled state only affects what the dialog lets the user do; the text in the box
         // counts either way.
         c.dataRowEnabled = false;
         c.dataDir = "data/mysql";
       },
       [](BrandValues& v) { v.datadir = "/prog/data/mysql"; }},
      {"a title of blanks becomes empty", [](BrandControls& c) { c.title = "   "; },
       [](BrandValues& v) { v.title = ""; }},
      {"(N) items and every interface",
       [](BrandControls& c) {
         // The same item 1 is stored in two ways: as "0" for the five flags, but as "all" for the
         // ip.
         c.toolbar = c.statusbar = c.trayicon = c.fullscreen = c.copyFiles = c.ip = 1;
         c.port = 8080;
       },
       [](BrandValues& v) {
         v.toolbar = v.statusbar = v.trayicon = v.fullscreen = v.copyfilestoharddisk = "0";
         v.ip = "all";
         v.port = 8080;
       }},
  };
  for (const Case& c : cases) {
    // The controls are filled from `given` before the edit, so each box the case leaves alone
    // carries what the dialog would really have shown.
    BrandControls controls = ShowBrandValues(given, "/prog/", tree.Probe());
    c.edit(controls);
    BrandValues want = given;
    want.fullscreen = "0";
    c.expect(want);
    EXPECT_EQ(TakeBrandValues(given, controls, tree.Probe()), want) << c.what;
  }

  // Empty values confirmed at once: the flags come back on, ip "all", the
  // paths stay empty.
  BrandValues empty;
  // Item 0 is written back as "1", so a flag that was empty becomes an explicit "1", fullscreen
  // included, although Defaults() has that one off.
  BrandValues taken =
      TakeBrandValues(empty, ShowBrandValues(empty, "/prog/", tree.Probe()), tree.Probe());
  for (const std::string* flag : {&taken.toolbar, &taken.statusbar, &taken.trayicon,
                                  &taken.fullscreen, &taken.copyfilestoharddisk}) {
    EXPECT_EQ(*flag, "1");
  }
  EXPECT_EQ(taken.ip, "all");
  // The joined text is empty only if each of the five paths is, so no prompt has leaked into a
  // value.
  EXPECT_EQ(taken.splashfilename + taken.iconfile + taken.datadir + taken.srcdir + taken.outputdir,
            "");
}

// Blank text gives back the last number; anything else ends up in 1..65535. The whole text must be
// a number, so "12x" gives 1 and not 12, while blanks around 443 do no harm. Eleven digits exceed
// a 32-bit int and must still come out as 65535, not wrap around.
TEST(BrandRulesTest, PortFieldWhenLeft) {
  const struct {
    const char* text;
    int last;
    int port;
  } cases[] = {
      {"", 8080, 8080}, {"  ", 81, 81},     {"70000", 80, 65535},
      {"0", 80, 1},     {"-5", 80, 1},      {"abc", 80, 1},
      {"12x", 80, 1},   {" 443 ", 80, 443}, {"99999999999", 80, 65535},
  };
  for (const auto& c : cases) EXPECT_EQ(PortFieldOnExit(c.text, c.last), c.port) << c.text;
}

// The field as the dialog keeps it: the number it was shown with, then the
// number each leaving gave. An emptied field gets back that number, however
// many edits emptied it.
TEST(BrandRulesTest, AnEmptiedPortFieldGetsBackTheNumberItLastHeld) {
  const struct {
    const char* what;
    int shown;
    std::vector<const char*> leftWith;
    std::vector<int> numbers;
  } cases[] = {
      {"emptied at once", 80, {""}, {80}},
      {"a new number, then emptied", 80, {"443", ""}, {443, 443}},
      {"a clamped number is the one kept", 80, {"0", ""}, {1, 1}},
      {"too large, then emptied", 8765, {"70000", " "}, {65535, 65535}},
      {"emptied twice", 3306, {"", ""}, {3306, 3306}},
  };
  for (const auto& c : cases) {
    int last = c.shown;
    std::vector<int> numbers;
    // Each result becomes the fallback for the next leaving. Shown with 80 and left with "0", the
    // field holds 1; left empty after that, it gives 1 again and not 80.
    for (const char* text : c.leftWith) numbers.push_back(last = PortFieldOnExit(text, last));
    EXPECT_EQ(numbers, c.numbers) << c.what;
  }
}

// The output folder may not be the program folder, lie in its bin, data or
// www, or contain it; anywhere else (beside it, or in another folder of it)
// it may.
TEST(BrandRulesTest, OutputFoldersThatWouldOverwriteTheRunningProduct) {
  const struct {
    const char* prog;
    const char* out;
    const char* refusal;  // the part of the message that says why; null when taken
  } cases[] = {
      {"/opt/shop/", "/opt/shop", "it is the program's own folder"},
      {"/opt/shop", "/opt/shop/", "it is the program's own folder"},
      {"/opt/shop/", "/opt/shop/bin", "inside the program's bin folder"},
      {"/opt/shop/", "/opt/shop/data/mysql", "inside the program's data folder"},
      {"/opt/shop/", "/opt/shop/www/build/new", "inside the program's www folder"},
      {"/opt/shop/", "/opt", "it contains the program's own folder"},
      {"/opt/shop/", "/", "it contains the program's own folder"},
      {"/", "/www", "inside the program's www folder"},
      {"/opt/shop/", "/opt/shop/output", nullptr},
      {"/opt/shop/", "/opt/shop/binaries", nullptr},
      {"/opt/shop/", "/opt/shop2", nullptr},
      {"/opt/shop/", "/opt/sho", nullptr},
      {"/opt/shop/", "/home/me/Documents/$Output$", nullptr},
  };
  for (const auto& c : cases) {
    const std::string message = OutputFolderRefusal(c.prog, c.out);
    if (c.refusal == nullptr) {
      EXPECT_EQ(message, "") << c.out;
      continue;
    }
    EXPECT_NE(message.find(c.refusal), std::string::npos) << c.out << ": " << message;
    // rfind with position 0 can match only at the start, so this checks how the message begins.
    EXPECT_EQ(message.rfind("The rebranded product cannot be written to \"", 0), 0u) << message;
    EXPECT_NE(message.find("Choose another output folder."), std::string::npos) << message;
  }
}

// A box that names something existing wins. A prompt or an empty box gives the row's default
// folder, completed by the probe, so "data/mysql" becomes /prog/data/mysql. Files have no default
// and give an empty string.
TEST(BrandRulesTest, PickersStartAtTheBoxOrTheRowsDefault) {
  FakeTree tree;
  EXPECT_EQ(BrowseStartFile("/pics/app.ico", tree.Probe()), "/pics/app.ico");
  EXPECT_EQ(BrowseStartFile(kIconPrompt, tree.Probe()), "");
  EXPECT_EQ(BrowseStartFolder("/site", "/prog/www", tree.Probe()), "/site");
  EXPECT_EQ(BrowseStartFolder(kSrcDirPrompt, "/prog/www", tree.Probe()), "/prog/www");
  EXPECT_EQ(BrowseStartFolder("", "data/mysql", tree.Probe()), "/prog/data/mysql");
}

TEST(BrandRulesTest, BrandIniRoundTripAndABadPort) {
  BrandValues v = Defaults();
  v.srcdir = "/site";
  v.officerole = "client";
  std::map<std::string, std::string> ini;
  // The map merges repeated keys, so the size checked below counts distinct keys.
  for (const auto& [key, value] : BrandIniEntries(v)) ini[key] = value;
  EXPECT_EQ(ini.size(), 17u);
  EXPECT_EQ(ini["officerole"], "client");
  EXPECT_EQ(ini["title"], "\"My Program\"");
  EXPECT_EQ(ini["srcdir"], "\"/site\"");
  EXPECT_EQ(ini["ip"], "127.0.0.1");
  EXPECT_EQ(ini["port"], "80");
  // Reading removes the quotes, as the INI reader does.
  auto read = [&](const std::string& key) {
    // `ini` is captured by reference, which lets the bad port set further down reach the same
    // reader. The length test comes first, so front() is not called on an empty value and a lone
    // quote is left alone.
    std::string s = ini[key];
    return s.size() >= 2 && s.front() == '"' ? s.substr(1, s.size() - 2) : s;
  };
  EXPECT_EQ(BrandValuesFromIni(read), v);
  ini["port"] = "80a";
  try {
    BrandValuesFromIni(read);
    // Reached only when nothing was thrown; without it, a bad port that is accepted would pass
    // unnoticed.
    ADD_FAILURE() << "no error for a bad port";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "'80a' is not a valid integer value");
  }
}

// Brand.ini is written in the order and under the keys of its built-in
// defaults (the stack writes those first), the brand marker aside: a value
// the table maps under another key would be lost in the rebranded copy.
TEST(BrandRulesTest, EveryValueIsWrittenUnderItsDefaultsKeyInOrder) {
  // Vectors and not a map, because the order is part of what is compared.
  std::vector<std::string> written, defaults;
  for (const auto& entry : BrandIniEntries(Defaults())) written.push_back(entry.first);
  for (const auto& entry : BrandDefaults()) {
    if (entry.first != "brand") defaults.push_back(entry.first);
  }
  EXPECT_EQ(written, defaults);
}

// The program's mysql folder comes first, followed by the chosen datadir, and it is listed once
// when both are the same. With datadir empty or gone, each name in `subs` is taken from the
// program's data folder instead; with /db/shop chosen, /prog/data/shop is left out.
TEST(BrandRulesTest, DataSourcesAndSiteFolder) {
  FakeTree tree;
  const std::vector<std::string> subs{"mysql", "shop"};
  const struct {
    const char* datadir;
    std::vector<std::string> sources;
  } cases[] = {
      {"/db/shop", {"/prog/data/mysql", "/db/shop"}},
      {"/prog/data/mysql", {"/prog/data/mysql"}},
      {"", {"/prog/data/mysql", "/prog/data/shop"}},
      {"/removed", {"/prog/data/mysql", "/prog/data/shop"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataSources("/prog/", c.datadir, tree.Probe(), subs), c.sources) << c.datadir;
  }
  EXPECT_EQ(SiteFolder("/prog/", "/site", tree.Probe()), "/site");
  EXPECT_EQ(SiteFolder("/prog/", "/removed", tree.Probe()), "/prog/www");
  EXPECT_EQ(SiteFolder("/prog/", "", tree.Probe()), "/prog/www");
  // InnoDB's files beside the folders, the redo log after the pages it covers.
  EXPECT_EQ(DataEngineFiles("/prog/", {"ib_logfile0", "host.err", "ibdata1", "aria_log_control",
                                       "undo001", "ibtmp1"}),
            (std::vector<std::string>{"/prog/data/ibdata1", "/prog/data/undo001",
                                      "/prog/data/ib_logfile0"}));
}

}  // namespace
}  // namespace sitebox
