#include "downsize.h"

#include <gtest/gtest.h>

#include <set>

#include "cmdline.h"

namespace sitebox {
namespace {

using Flags = std::array<bool, kDownSizeComponents>;

Flags Only(std::size_t index) {
  Flags f{};
  f[index] = true;
  return f;
}

TEST(DownSizeTable, PositionsRunFromTwoToSixteenAndMarkersLieInTheProduct) {
  const auto& table = DownSizeComponents();
  ASSERT_EQ(table.size(), kDownSizeComponents);
  std::set<std::string> controls;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const DownSizeComponent& c = table[i];
    SCOPED_TRACE(c.control);
    EXPECT_EQ(c.position, kFirstDownSizePosition + static_cast<int>(i));
    EXPECT_TRUE(controls.insert(c.control).second);
    ASSERT_FALSE(c.items.empty());
    // Every path is relative and stays inside the program folder.
    for (const DownSizeItem& item : c.items) {
      EXPECT_NE(item.path.front(), '/') << item.path;
      EXPECT_EQ(item.path.find(".."), std::string::npos) << item.path;
      if (item.kind == DownSizeItem::Kind::kIniKey) {
        EXPECT_EQ(item.path, "bin/Favorites.ini");
      }
    }
    // A file marker is an extension and is among what the row deletes; a
    // folder marker is itself deleted.
    const std::string marker = DownSizeMarkerPath(c);
    bool markerDeleted = false;
    for (const DownSizeItem& item : c.items) markerDeleted |= item.path == marker;
    EXPECT_TRUE(markerDeleted) << marker;
  }
}

TEST(DownSizeParamsTest, GdAloneGivesTheDocumentedCommandLine) {
  EXPECT_EQ(DownSizeParams(Only(4)), "downsize 0 0 0 0 -1 0 0 0 0 0 0 0 0 0 0");
  EXPECT_EQ(DownSizeParams(Flags{}), "downsize 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
}

TEST(DownSizeParamsTest, EveryBoxReachesTheWorkerAtItsOwnPosition) {
  // Each single box, none and all: what the tray command writes is what the
  // worker reads, through the same command-line splitting as a real start.
  std::vector<Flags> cases;
  for (std::size_t i = 0; i < kDownSizeComponents; ++i) cases.push_back(Only(i));
  cases.push_back(Flags{});
  Flags all;
  all.fill(true);
  cases.push_back(all);
  for (const Flags& f : cases) {
    const std::string params = DownSizeParams(f);
    SCOPED_TRACE(params);
    const auto args = SplitCommandLine(params);
    ASSERT_EQ(args.size(), 1 + kDownSizeComponents);
    EXPECT_EQ(ChooseRunMode(args, false, [](const std::string&) { return false; }),
              RunMode::kDownSize);
    EXPECT_EQ(DownSizeRequests(args), f);
  }
}

TEST(DownSizeRequestsTest, OnlyAPresentFlagOtherThanZeroDeletes) {
  struct Case {
    std::vector<std::string> args;
    std::set<std::size_t> deleted;  // indexes into the table
  };
  const Case cases[] = {
      // Fewer than six flags: nothing at all, whatever they say.
      {{"downsize", "-1", "-1", "-1", "-1", "-1"}, {}},
      {{"downsize"}, {}},
      // Six flags: the other nine are absent and never delete.
      {{"downsize", "-1", "0", "0", "0", "0", "0"}, {0}},
      {{"downsize", "0", "0", "0", "0", "0", "1"}, {5}},
      // Anything but exactly "0" deletes: typed by hand, or odd.
      {{"downsize", "1", "yes", "", "00", " 0", "0", "0"}, {0, 1, 2, 3, 4}},
      // All fifteen, and more than fifteen: the extra ones mean nothing.
      {{"downsize", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "-1", "0", "-1",
        "-1", "-1"},
       {12, 14}},
  };
  for (const Case& c : cases) {
    const Flags got = DownSizeRequests(c.args);
    for (std::size_t i = 0; i < kDownSizeComponents; ++i) {
      EXPECT_EQ(got[i], c.deleted.count(i) == 1) << "flag " << i << " of " << c.args.size() - 1;
    }
  }
}

TEST(PhpIniRule, ExtensionValuesNameTheFilesPhpTries) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ExtensionFileCandidates("gd"), (V{"gd", "gd.so"}));
  EXPECT_EQ(ExtensionFileCandidates("gd.so"), (V{"gd.so", "gd.so.so"}));
  EXPECT_EQ(ExtensionFileCandidates("/opt/x/ioncube.so"), (V{"/opt/x/ioncube.so"}));
  EXPECT_EQ(ExtensionFileCandidates("../Zend/zend.so"), (V{"../Zend/zend.so"}));
  EXPECT_TRUE(ExtensionFileCandidates("").empty());
}

TEST(PhpIniRule, OnlyTheLinesOfGoneFilesAreCommentedOut) {
  const std::set<std::string> goneValues = {"gd", "mysqli.so", "/p/bin/php/Zend/zo.so", "pdo"};
  std::vector<std::string> seen;
  auto gone = [&](const std::string& v) {
    seen.push_back(v);
    return goneValues.count(v) == 1;
  };
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"extension=gd\n", ";extension=gd\n"},
      {"extension=mbstring\n", "extension=mbstring\n"},
      // Blanks, quotes and trailing comments around the value.
      {"  extension = \"mysqli.so\" ; the driver\r\n",
       ";  extension = \"mysqli.so\" ; the driver\r\n"},
      {"extension='gd'\n", ";extension='gd'\n"},
      {"extension=gd ; graphics\n", ";extension=gd ; graphics\n"},
      {"zend_extension=\"/p/bin/php/Zend/zo.so\"", ";zend_extension=\"/p/bin/php/Zend/zo.so\""},
      // Not extension lines, or already off.
      {";extension=gd\n", ";extension=gd\n"},
      {"extension_dir = \"gd\"\n", "extension_dir = \"gd\"\n"},
      {"extensions=gd\n", "extensions=gd\n"},
      {"Extension=gd\n", "Extension=gd\n"},
      {"extension=\n", "extension=\n"},
      {"[gd]\nextension\n", "[gd]\nextension\n"},
      // A whole file: every other byte stays, line ends as they were.
      {"[PHP]\r\nextension=pdo\r\nextension=pdo_mysql\r\n\r\n; end",
       "[PHP]\r\n;extension=pdo\r\nextension=pdo_mysql\r\n\r\n; end"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DisableExtensionLines(c.in, gone), c.out) << c.in;
  // The rule sees the bare values, never the quotes or comments.
  for (const std::string& v : seen) {
    EXPECT_EQ(v.find_first_of("\"'; \r"), std::string::npos) << v;
  }
}

TEST(LibraryRule, InUseFollowsNeedsThroughTheLibraryFolder) {
  // c needs d, d needs c (a cycle), e is a link to e.1; x is not ours.
  const std::map<std::string, std::vector<std::string>> libs = {
      {"a", {"b", "libc.so.6"}},
      {"b", {}},
      {"c", {"d"}},
      {"d", {"c"}},
      {"e", {"e.1"}},
      {"e.1", {}},
      {"lonely", {}},
  };
  const struct {
    std::vector<std::vector<std::string>> roots;
    std::set<std::string> used;
  } cases[] = {
      {{}, {}},
      {{{"a"}}, {"a", "b"}},
      {{{"x", "c"}}, {"c", "d"}},
      {{{"e"}, {"b"}}, {"e", "e.1", "b"}},
      {{{"e.1"}}, {"e.1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(LibrariesInUse(c.roots, libs), c.used);
}

TEST(LibraryRule, OnlyWhatWasInUseAndIsNoMoreGoes) {
  EXPECT_EQ(LibrariesNoLongerNeeded({"a", "b", "c"}, {"b"}), (std::set<std::string>{"a", "c"}));
  // Entries nobody needed before (opened by a server itself) stay.
  EXPECT_TRUE(LibrariesNoLongerNeeded({}, {}).empty());
  EXPECT_TRUE(LibrariesNoLongerNeeded({"a"}, {"a", "z"}).empty());
}

}  // namespace
}  // namespace sitebox
