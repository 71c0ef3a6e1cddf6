// The product's library folder, read from real ELF files: system libraries
// copied into a small product with $ORIGIN run paths, as the product's build
// lays them out, and the system's loader (through ldd) as the judge.
#include "product_libs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "KelClass.h"
#include "downsize.h"
#include "test_support.h"

namespace sitebox {
namespace {

using test::Ldd;
using test::Output;
using test::Sh;

namespace fs = std::filesystem;

// A product with two modules, system libraries copied under the names of
// extensions: a font library (needing PNG, zlib and Brotli) and the PNG
// library (needing zlib). What they need, all but the C library's own, is in
// bin/lib, zlib as Debian lays it out: the file under its full version and
// links to it.
class ProductLibsTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    const std::map<std::string, std::string> modules = {{"freetype.so", "libfreetype.so.6"},
                                                        {"png.so", "libpng16.so.16"}};
    prog_ = Path("p");
    lib_ = prog_ + "/bin/lib";
    fs::create_directories(prog_ + "/bin/php/ext");
    fs::create_directories(lib_);
    ASSERT_EQ(Sh("cp " REPORT_CHILD " '" + prog_ + "/sitebox'"), 0);
    for (const auto& [ext, system] : modules) {
      const std::string from = Output("ldconfig -p | awk '$1 == \"" + system +
                                      "\" && /x86-64|64bit/ {print $NF; exit}'");
      std::string file = from.substr(0, from.find('\n'));
      if (file.empty() || !fs::exists(file)) GTEST_SKIP() << system << " is not installed";
      const std::string to = prog_ + "/bin/php/ext/" + ext;
      ASSERT_EQ(Sh("cp -L '" + file + "' '" + to + "'"), 0);
      for (const auto& [name, path] : Ldd(to)) {
        if (path.empty() || IsCLibrary(name) || fs::exists(lib_ + "/" + name)) continue;
        ASSERT_EQ(Sh("cp -L '" + path + "' '" + lib_ + "/" + name + "'"), 0);
        ASSERT_EQ(Sh("patchelf --set-rpath '$ORIGIN' '" + lib_ + "/" + name + "'"), 0);
      }
      ASSERT_EQ(Sh("patchelf --set-rpath '$ORIGIN/../../lib' '" + to + "'"), 0);
    }
    ASSERT_TRUE(fs::exists(lib_ + "/libz.so.1"));
    fs::rename(lib_ + "/libz.so.1", lib_ + "/libz.so.1.2.13");
    fs::create_symlink("libz.so.1.2.13", lib_ + "/libz.so.1");
    // A development link and a text file: nothing needs either.
    fs::create_symlink("libz.so.1", lib_ + "/libz.so");
    Put("p/bin/lib/README", "the servers' libraries");
  }

  static bool IsCLibrary(const std::string& name) {
    for (const char* c : {"libc.so", "libm.so", "ld-linux", "libpthread.so", "libdl.so", "librt.so",
                          "libresolv.so"}) {
      if (name.rfind(c, 0) == 0) return true;
    }
    return false;
  }

  std::vector<std::string> ElfFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(prog_)) {
      if (e.is_regular_file() && !e.is_symlink() &&
          Output("head -c4 '" + e.path().string() + "'") ==
              "\x7f"
              "ELF") {
        out.push_back(e.path().string());
      }
    }
    return out;
  }

  // Library-folder entries the loader uses for the product's ELF files, and
  // the files their links lead to.
  std::set<std::string> LoadedFromLibFolder() const {
    std::set<std::string> names;
    for (const std::string& f : ElfFiles()) {
      for (const auto& [name, path] : Ldd(f)) {
        if (path.rfind(lib_ + "/", 0) != 0) continue;
        names.insert(path.substr(lib_.size() + 1));
        if (fs::is_symlink(path)) names.insert(fs::read_symlink(path).string());
      }
    }
    return names;
  }

  std::string extDir_, prog_, lib_;
};

TEST_F(ProductLibsTest, InUseIsWhatTheLoaderLoadsFromTheLibraryFolder) {
  const std::set<std::string> loaded = LoadedFromLibFolder();
  ASSERT_TRUE(loaded.count("libbrotlidec.so.1")) << "the fixture did not take";
  EXPECT_EQ(ProductLibrariesInUse(prog_), loaded);
  const ProductLibraries scan = ScanProductLibraries(prog_ + "/");
  EXPECT_EQ(scan.rootsNeed.size(), 3u);  // the executable and two modules
  EXPECT_EQ(scan.libraries.count("README"), 0u);
  ASSERT_EQ(scan.libraries.count("libz.so"), 1u);
  const auto& linkNeeds = scan.libraries.at("libz.so");
  EXPECT_NE(std::find(linkNeeds.begin(), linkNeeds.end(), "libz.so.1"), linkNeeds.end());
}

TEST_F(ProductLibsTest, RemovingAModuleFreesOnlyWhatNothingElseLoads) {
  const std::set<std::string> before = ProductLibrariesInUse(prog_);
  std::map<std::string, std::map<std::string, std::string>> resolvedBefore;
  for (const std::string& f : ElfFiles()) resolvedBefore[f] = Ldd(f);

  ASSERT_TRUE(TKel::RemoveBelow(prog_, "bin/php/ext/freetype.so", TKel::EntryKind::kFile));
  const std::set<std::string> freed = LibrariesNoLongerNeeded(before, ProductLibrariesInUse(prog_));
  EXPECT_EQ(freed,
            (std::set<std::string>{"libbrotlicommon.so.1", "libbrotlidec.so.1", "libpng16.so.16"}));
  for (const std::string& name : freed) {
    EXPECT_TRUE(
        TKel::RemoveBelow(prog_, std::string(kProductLibDir) + "/" + name, TKel::EntryKind::kFile));
  }

  // Everything left still loads all it loaded from the library folder, and
  // the folder holds nothing that was loaded before and is not now.
  for (const std::string& f : ElfFiles()) {
    SCOPED_TRACE(f);
    const auto now = Ldd(f);
    for (const auto& [name, path] : resolvedBefore[f]) {
      ASSERT_TRUE(now.count(name)) << name;
      if (path.rfind(lib_ + "/", 0) == 0) {
        EXPECT_EQ(now.at(name), path) << name;
      }
      EXPECT_FALSE(now.at(name).empty()) << name << " not found";
    }
  }
  const std::set<std::string> loadedNow = LoadedFromLibFolder();
  for (const std::string& name : before) {
    EXPECT_EQ(fs::exists(lib_ + "/" + name), loadedNow.count(name) == 1) << name;
  }
  // zlib stays for the PNG module, through its link, and so does what
  // nothing needed even before.
  EXPECT_TRUE(fs::is_symlink(lib_ + "/libz.so.1"));
  EXPECT_TRUE(fs::exists(lib_ + "/libz.so.1.2.13"));
  EXPECT_TRUE(fs::is_symlink(lib_ + "/libz.so"));
  EXPECT_TRUE(fs::exists(lib_ + "/README"));
}

TEST_F(ProductLibsTest, ALibraryFolderThatIsALinkIsNotOurs) {
  fs::rename(lib_, Path("elsewhere"));
  fs::create_directory_symlink(Path("elsewhere"), lib_);
  EXPECT_TRUE(ScanProductLibraries(prog_).libraries.empty());
  EXPECT_TRUE(ProductLibrariesInUse(prog_).empty());
}

}  // namespace
}  // namespace sitebox
