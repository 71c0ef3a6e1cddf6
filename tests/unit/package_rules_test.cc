/*
 * Pins down how product data becomes the texts of a Debian package, a desktop entry and a readme.
 * The input checks return a problem text that is empty when the value is accepted, and the
 * builders return finished text that is compared whole or searched for single lines. The package
 * rules work on tables held in memory, while the desktop entry is also written into a sandbox
 * folder and handed to desktop-file-validate. The tests share no state, so they can run in any
 * order.
 */
#include "package_rules.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support.h"

namespace sitebox {
namespace {

TEST(PackageRules, NamesAndVersionsAsDebianTakesThem) {
  const struct {
    std::string id;
    bool idOk;
    std::string package;
  } ids[] = {
      {"com.example.shop", true, "com.example.shop"},
      {"Sitebox-Demo", true, "sitebox-demo"},
      {"my_shop+2", true, "my-shop+2"},
      {"a", true, "a-app"},
      {"_x", false, "x-app"},
      {"商店", false, "app"},
      {"shop$1", false, "shop-1"},
      {"a%b", false, "a-b"},
      {"x;rm", false, "x-rm"},
      {"", false, "app"},
  };
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(PackageIdProblem(c.id).empty(), c.idOk);
    // A refused id still gives a usable name: "_x" loses its underscore, and the single letter
    // left gets "-app" because Debian names need at least two characters, so the result is
    // "x-app".
    EXPECT_EQ(DebPackageNameFromId(c.id), c.package);
    EXPECT_EQ(DebPackageNameProblem(c.package), "");
  }
  for (const char* bad : {"A", "Shop", "-shop", ".shop", "shop_2", "shop 2", ""}) {
    EXPECT_NE(DebPackageNameProblem(bad), "") << bad;
  }
  const struct {
    std::string version;
    bool ok;
  } versions[] = {
      {"1.0", true},    {"2.3.1-1", true}, {"1.0~rc1", true}, {"1.0+b2", true},
      {"", false},      {"v1.0", false},   {"1.0-", false},   {"1:2.0", false},
      {"1.0 2", false}, {"1_0", false},    {"1.0\n", false},
  };
  // Stricter than Debian itself in one point: the epoch in "1:2.0" is refused. "1.0-" fails
  // because no revision follows its hyphen.
  for (const auto& c : versions) {
    EXPECT_EQ(DebVersionProblem(c.version).empty(), c.ok) << c.version;
  }
  const struct {
    std::string maintainer;
    bool ok;
  } maintainers[] = {
      {"Ann Author <ann@example.com>", true},
      {"Shop packagers <packages@localhost.localdomain>", true},
      {"ann@example.com", false},
      {"<ann@example.com>", false},
      {"Ann <ann>", false},
      {"Ann <@example.com>", false},
      {"Ann <ann@example.com> x", false},
      {"Ann <a<b@example.com>", false},
      {"Ann\n <ann@example.com>", false},
  };
  for (const auto& c : maintainers) {
    EXPECT_EQ(MaintainerProblem(c.maintainer).empty(), c.ok) << c.maintainer;
  }
}

TEST(PackageRules, DependsOnTheNewestCLibraryVersionAndWebKit) {
  using V = std::vector<std::string>;
  // Versions compare number by number, not as text: as text "2.4" would beat "2.34", but 34 is
  // greater than 4.
  EXPECT_EQ(NewestGlibcVersion(V{"GLIBC_2.4", "GLIBC_2.34", "GLIBC_2.17", "GLIBC_2.3.4"}), "2.34");
  EXPECT_EQ(NewestGlibcVersion(V{"GLIBC_2.2.5", "GLIBC_2.2.10", "GLIBC_2.2"}), "2.2.10");
  // The prefix must be exactly "GLIBC_" followed by a number. If GLIBCXX_3.4.30 counted too, it
  // would win over 2.14 and the package would ask for a libc6 that does not exist.
  EXPECT_EQ(NewestGlibcVersion(V{"GLIBC_PRIVATE", "GCC_3.0", "GLIBCXX_3.4.30", "GLIBC_2.14"}),
            "2.14");
  EXPECT_EQ(NewestGlibcVersion(V{"GLIBC_PRIVATE", "LIBSELINUX_1.0"}), std::nullopt);
  EXPECT_EQ(NewestGlibcVersion(V{}), std::nullopt);
  EXPECT_EQ(DebDepends(std::string("2.34")), "libwebkit2gtk-4.1-0, libc6 (>= 2.34)");
  EXPECT_EQ(DebDepends(std::nullopt), "libwebkit2gtk-4.1-0");

  // The machine number alone does not decide: 62 gives amd64 with the second argument true and
  // nothing with it false. An empty result means there is no package architecture for the program.
  EXPECT_EQ(DebArchitecture(62, true, false), "amd64");
  EXPECT_EQ(DebArchitecture(183, true, false), "arm64");
  EXPECT_EQ(DebArchitecture(3, false, false), "i386");
  EXPECT_EQ(DebArchitecture(62, false, false), "");  // x32 is not packaged
  EXPECT_EQ(DebArchitecture(9999, true, false), "");
}

TEST(PackageRules, ControlFileKeepsTheLongDescriptionInsideItsField) {
  DebControl c;
  c.package = "shop";
  c.version = "1.2";
  c.architecture = "amd64";
  c.maintainer = "Ann <ann@example.com>";
  c.installedSizeKiB = 4096;
  c.depends = "libwebkit2gtk-4.1-0";
  c.synopsis = "A shop";
  c.longDescription = "First line.\n\nAfter an empty line.  \n";
  // The whole text is compared, so field order counts too. An empty line inside the description
  // becomes " .", since a bare empty line would end the control paragraph; trailing spaces go, and
  // the final newline adds no extra " .".
  EXPECT_EQ(DebControlText(c),
            "Package: shop\nVersion: 1.2\nArchitecture: amd64\n"
            "Maintainer: Ann <ann@example.com>\nInstalled-Size: 4096\n"
            "Depends: libwebkit2gtk-4.1-0\nSection: web\nPriority: optional\n"
            "Description: A shop\n First line.\n .\n After an empty line.\n");
}

class DesktopEntryTest : public test::Sandbox {};

// The entry as the desktop's own validator reads it: escapes it accepts and
// every key it asks for. Skipped where desktop-file-utils is missing.
TEST_F(DesktopEntryTest, ValidatesWithEscapedTitle) {
  DesktopEntry e;
  e.name = " Shop\\with\tescapes\n";
  e.comment = "Buy things";
  e.exec = "/usr/bin/com.example.shop";
  e.icon = "com.example.shop";
  e.categories = "Office;";
  e.wmClass = "com.example.shop";
  const std::string text = DesktopEntryText(e);
  // The leading space becomes \s, the backslash is doubled, and the tab and newline become \t and
  // \n. The last newline searched for is the real end of the line, so nothing may follow the
  // escaped title.
  EXPECT_NE(text.find("Name=\\sShop\\\\with\\tescapes\\n\n"), std::string::npos) << text;
  EXPECT_NE(text.find("StartupWMClass=com.example.shop\n"), std::string::npos);
  EXPECT_NE(text.find("X-GNOME-SingleWindow=true\n"), std::string::npos);
  // Comes after the text checks, so those still run on a machine without the validator.
  if (std::system("command -v desktop-file-validate >/dev/null") != 0) {
    GTEST_SKIP() << "desktop-file-validate is not installed";
  }
  const std::string file = Path("com.example.shop.desktop");
  std::ofstream(file) << text;
  // Standard error is folded in and the output must be empty, so a mere warning or hint fails the
  // test even where the exit status below would be 0.
  EXPECT_EQ(test::Output("desktop-file-validate '" + file + "' 2>&1"), "");
  EXPECT_EQ(std::system(("desktop-file-validate '" + file + "'").c_str()), 0);
}

TEST(PackageRules, ReadmeTellsHowToStart) {
  const std::string t = PackageReadmeText("Shop", "shop-1.0", "shop-1.0-amd64.tar.gz", "sitebox");
  EXPECT_NE(t.find("tar -xzf shop-1.0-amd64.tar.gz\n"), std::string::npos) << t;
  EXPECT_NE(t.find("./shop-1.0/sitebox\n"), std::string::npos) << t;
  EXPECT_NE(t.find("WebKitGTK 4.1"), std::string::npos);
}

}  // namespace
}  // namespace sitebox
