// The rebranded product's folder, built for real from a small program folder
// around a copy of build/sitebox, whose resource tools patch the copy.
#include "rebrand_builder.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "KelClass.h"
#include "ico.h"
#include "resbundle.h"
#include "resfile.h"
#include "test_support.h"

namespace sitebox {
namespace {

namespace fs = std::filesystem;
using res::ResName;

unsigned Mode(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> out;
  if (!fs::is_directory(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class RebrandBuilderTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    prog_ = Path("prog/");
    Put("prog/bin/Apache/Apache", "server");
    chmod(Path("prog/bin/Apache/Apache").c_str(), 0755);
    Put("prog/bin/Favorites.ini", "[URLS]\n");
    chmod(Path("prog/bin/Favorites.ini").c_str(), 0444);  // as copied from a CD
    Put("prog/data/mysql/user.MYD", "users");
    Put("prog/data/shop/items.MYD", "items");
    // InnoDB's own files go with the databases; the other plain files of the
    // data folder are a run's and stay behind.
    Put("prog/data/ibdata1", "system tablespace");
    Put("prog/data/undo001", "undo");
    Put("prog/data/ib_logfile0", "log");
    Put("prog/data/aria_log_control", "control");
    Put("prog/data/host.err", "errors");
    Put("prog/www/index.php", "<?php echo 1;");
    Put("prog/www/.htaccess", "Deny from all");
    Put("prog/www/sub/page.php", "page");
    Put("secret", "outside the site");
    fs::create_symlink("../../secret", Path("prog/www/up"));
    fs::create_symlink("/etc", Path("prog/www/etc"));
    Put("db/mine/t.MYD", "mine");
    Put("Brand.ini", "[INI]\nbrand=1\ntitle=\"Shop\"\n");
    fs::create_directories(Path("work"));
    fs::create_directories(Path("out"));
    fs::copy_file(SITEBOX_EXE, Path("prog/sitebox"));
    chmod(Path("prog/sitebox").c_str(), 0755);

    in_.exeFile = Path("prog/sitebox");
    in_.programDir = prog_;
    in_.brandFile = Path("Brand.ini");
    in_.workDir = Path("work");
    in_.documentsDir = Path("Documents");
    in_.values.outputdir = Path("out");
    in_.values.port = 80;
  }

  std::string Build() {
    CopyProgress progress;
    std::string out = BuildRebrandedFolder(in_, progress);
    EXPECT_EQ(progress.done.load(), progress.total.load());
    return out;
  }

  res::ResourceSet Resources(const std::string& exe) {
    res::ResourceSet set;
    EXPECT_EQ(res::ReadResources(exe, set), res::ReadStatus::kOk) << exe;
    return set;
  }

  std::string prog_;
  RebrandInputs in_;
};

TEST_F(RebrandBuilderTest, TheOutputFolderHoldsThePatchedCopyAndTheCopiedFolders) {
  const std::string out = Build();
  EXPECT_EQ(out, Path("out"));
  EXPECT_EQ(Names(out),
            (std::set<std::string>{"runme", "autorun.inf", "autorun.sh", "bin", "data", "www"}));

  // runme: executable, with the saved Brand.ini and the CD icon built in.
  EXPECT_EQ(Mode(out + "/runme") & 0111, 0111u);
  const res::ResourceSet runme = Resources(out + "/runme");
  const res::ResourceSet original = Resources(SITEBOX_EXE);
  const res::Resource* config = runme.Find(res::RT_RCDATA, *ResName::Text("RES_CONFIG_INI"));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->data, Get("Brand.ini"));
  // No image chosen: the splash stays the built-in one.
  EXPECT_EQ(runme.Find(res::RT_RCDATA, *ResName::Text("RES_SPLASH"))->data,
            original.Find(res::RT_RCDATA, *ResName::Text("RES_SPLASH"))->data);
  const res::Resource* group =
      runme.Find(res::RT_GROUP_ICON, *ResName::Text("MAINICON"), res::kLangEnglishUs);
  ASSERT_NE(group, nullptr);
  const std::string cd = *res::LoadDataResourceFrom(SITEBOX_EXE, "RES_CD");
  const auto cdImages = ico::ParseIcoDirectory(cd);
  const auto entries = ico::ParseIconGroup(group->data)->entries;
  ASSERT_EQ(entries.size(), cdImages.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(runme.Find(res::RT_ICON, ResName::Id(entries[i].id))->data,
              cd.substr(cdImages[i].offset, cdImages[i].size));
  }
  EXPECT_EQ(Get("work/CD.ico"), cd);

  EXPECT_EQ(Get("out/autorun.inf"), *res::LoadDataResourceFrom(SITEBOX_EXE, "RES_AUTORUN"));
  EXPECT_EQ(Get("out/autorun.sh"), std::string(kAutorunScript));
  EXPECT_EQ(Mode(out + "/autorun.sh") & 0111, 0111u);

  // bin: modes kept, read-only files made writable.
  EXPECT_EQ(Get("out/bin/Apache/Apache"), "server");
  EXPECT_EQ(Mode(out + "/bin/Apache/Apache"), 0755u);
  EXPECT_EQ(Mode(out + "/bin/Favorites.ini"), 0644u);

  // data: every sub-folder and InnoDB's files, no other plain file.
  EXPECT_EQ(Names(out + "/data"),
            (std::set<std::string>{"mysql", "shop", "ibdata1", "undo001", "ib_logfile0"}));
  EXPECT_EQ(Get("out/data/shop/items.MYD"), "items");
  EXPECT_EQ(Get("out/data/ibdata1"), "system tablespace");
  EXPECT_EQ(Get("out/data/ib_logfile0"), "log");

  // www: the contents, dot files too; links stay links with their targets.
  EXPECT_EQ(Names(out + "/www"),
            (std::set<std::string>{"index.php", ".htaccess", "sub", "up", "etc"}));
  EXPECT_EQ(Get("out/www/sub/page.php"), "page");
  for (const char* link : {"up", "etc"}) {
    EXPECT_TRUE(fs::is_symlink(out + "/www/" + link)) << link;
    EXPECT_EQ(fs::read_symlink(out + "/www/" + link), fs::read_symlink(Path("prog/www/") + link));
  }
}

// A program folder with the licences of what it carries (the author's kit
// has them) passes them on, made writable as the other copied folders are;
// the folder above shows that one without them gets none.
TEST_F(RebrandBuilderTest, TheLicencesGoWithTheCopy) {
  Put("prog/LICENSES/apache2", "Apache License 2.0");
  Put("prog/LICENSES/SOURCES.txt", "apache2 apache2 2.4");
  chmod(Path("prog/LICENSES/apache2").c_str(), 0444);
  const std::string out = Build();
  EXPECT_EQ(Names(out), (std::set<std::string>{"runme", "autorun.inf", "autorun.sh", "bin", "data",
                                               "www", "LICENSES"}));
  EXPECT_EQ(Names(out + "/LICENSES"), (std::set<std::string>{"apache2", "SOURCES.txt"}));
  EXPECT_EQ(Get("out/LICENSES/apache2"), "Apache License 2.0");
  EXPECT_EQ(Mode(out + "/LICENSES/apache2"), 0644u);
}

TEST_F(RebrandBuilderTest, ChosenImageIconDatabaseAndSite) {
  const std::string picture = test::BmpPicture(32, 24);
  Put("pics/splash.bmp", picture);
  std::vector<ico::IcoImage> images(3);
  for (int i = 0; i < 3; ++i) {
    images[i].width = images[i].height = static_cast<std::uint8_t>(16 * (i + 1));
    images[i].bitCount = 32;
    images[i].image = std::string(40, static_cast<char>('a' + i));
  }
  Put("pics/three.ico", ico::BuildIcoFile(images));
  Put("site/home.php", "home");
  in_.values.splashfilename = Path("pics/splash.bmp");
  in_.values.iconfile = Path("pics/three.ico");
  in_.values.srcdir = Path("site");
  in_.values.datadir = Path("db/mine");

  const std::string out = Build();
  const res::ResourceSet runme = Resources(out + "/runme");
  EXPECT_TRUE(runme.Find(res::RT_RCDATA, *ResName::Text("RES_SPLASH"))->data == picture);
  const auto entries =
      ico::ParseIconGroup(runme.Find(res::RT_GROUP_ICON, *ResName::Text("MAINICON"))->data)
          ->entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(runme.Find(res::RT_ICON, ResName::Id(entries[2].id))->data, std::string(40, 'c'));
  EXPECT_EQ(Names(out + "/www"), (std::set<std::string>{"home.php"}));
  EXPECT_EQ(Names(out + "/data"),
            (std::set<std::string>{"mysql", "mine", "ibdata1", "undo001", "ib_logfile0"}));
}

TEST_F(RebrandBuilderTest, DataFolderCases) {
  const struct {
    const char* what;
    std::string datadir;
    bool removeData;
    std::set<std::string> data;
  } cases[] = {
      {"the program's own database folder comes once",
       Path("prog/data/mysql"),
       false,
       {"mysql", "ibdata1", "undo001", "ib_logfile0"}},
      {"a chosen folder that is gone: every sub-folder",
       Path("db/gone"),
       false,
       {"mysql", "shop", "ibdata1", "undo001", "ib_logfile0"}},
      {"no data folder, no output data folder", "", true, {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(Path("out"));
    fs::create_directories(Path("out"));
    in_.values.datadir = c.datadir;
    if (c.removeData) fs::remove_all(Path("prog/data"));
    Build();
    EXPECT_EQ(Names(Path("out/data")), c.data) << c.what;
    EXPECT_EQ(fs::exists(Path("out/data")), !c.removeData) << c.what;
  }
}

TEST_F(RebrandBuilderTest, DefaultOutputFolderAndAnOutputInsideTheSite) {
  in_.values.outputdir = Path("removed");
  EXPECT_EQ(Build(), Path("Documents/$Output$"));
  EXPECT_TRUE(fs::exists(Path("Documents/$Output$/www/index.php")));

  // An output folder inside a chosen site is not copied into itself.
  Put("site/home.php", "home");
  fs::create_directories(Path("site/build"));
  in_.values.srcdir = Path("site");
  in_.values.outputdir = Path("site/build");
  Build();
  EXPECT_TRUE(fs::exists(Path("site/build/www/home.php")));
  EXPECT_FALSE(fs::exists(Path("site/build/www/build")));
}

// The copy replaces every file it writes, so an output folder among the
// running product's own files would take their names from under the servers
// that hold them open. Such a folder is refused, links resolved, before
// anything is written; a folder of its own inside the program folder is not.
TEST_F(RebrandBuilderTest, AnOutputAmongTheRunningProductsFilesIsRefusedBeforeAnyWrite) {
  fs::create_symlink(Path("prog"), Path("link-to-prog"));
  fs::create_symlink(Path("prog/data"), Path("link-to-data"));
  const struct {
    std::string output;
    const char* why;
  } cases[] = {
      {Path("prog"), "it is the program's own folder"},
      {Path("prog/"), "it is the program's own folder"},
      {Path("link-to-prog"), "it is the program's own folder"},
      {Path("prog/bin"), "it lies inside the program's bin folder"},
      {Path("prog/data/mysql"), "it lies inside the program's data folder"},
      {Path("link-to-data"), "it lies inside the program's data folder"},
      {Path("prog/www/sub"), "it lies inside the program's www folder"},
      {Path(""), "it contains the program's own folder"},
  };
  struct stat before {};
  ASSERT_EQ(stat(Path("prog/data/mysql/user.MYD").c_str(), &before), 0);
  for (const auto& c : cases) {
    in_.values.outputdir = c.output;
    CopyProgress progress;
    try {
      BuildRebrandedFolder(in_, progress);
      ADD_FAILURE() << "built into " << c.output;
    } catch (const Exception& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(c.why), std::string::npos) << c.output << ": " << message;
      EXPECT_NE(message.find("Choose another output folder."), std::string::npos) << message;
    }
    // Nothing written: no runme anywhere, the database file the same file.
    for (const char* folder : {"prog", "prog/bin", "prog/data/mysql", "prog/www/sub", ""}) {
      EXPECT_FALSE(fs::exists(Path(folder) + "/runme")) << c.output << " " << folder;
    }
    struct stat after {};
    ASSERT_EQ(stat(Path("prog/data/mysql/user.MYD").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.output;
  }
  EXPECT_EQ(Names(Path("prog")), (std::set<std::string>{"bin", "data", "www", "sitebox"}));

  // A folder of its own in the program folder is no server's.
  fs::create_directories(Path("prog/output"));
  in_.values.outputdir = Path("prog/output");
  Build();
  EXPECT_EQ(Get("prog/output/data/mysql/user.MYD"), "users");
  EXPECT_FALSE(fs::exists(Path("prog/output/www/output")));
}

// What the build could not copy and the tools that failed stop nothing: the
// other files are copied and the other tools run, and then one error names
// every path left out and every failed tool.
TEST_F(RebrandBuilderTest, EveryFailedCopyAndToolIsReportedOnceTheCopiesHaveEnded) {
  // Folders of an earlier layout stand where two files must go; a folder is
  // never removed to make room, and no permission lets a file be made there.
  fs::create_directories(Path("out/data/shop/items.MYD"));
  fs::create_directories(Path("out/www/sub/page.php/old"));
  // An icon file that the /icon tool refuses.
  Put("pics/bad.ico", "MZ this is an executable, not an icon");
  in_.values.iconfile = Path("pics/bad.ico");
  // A splash file that is no picture, which the /splash tool refuses.
  Put("pics/splash.bmp", "not an image");
  in_.values.splashfilename = Path("pics/splash.bmp");

  CopyProgress progress;
  std::string message;
  try {
    BuildRebrandedFolder(in_, progress);
    ADD_FAILURE() << "the build reported no failure";
  } catch (const Exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message.rfind("The rebranded product in \"" + Path("out") + "\" is incomplete.", 0), 0u)
      << message;
  EXPECT_NE(message.find("\"" + Path("out/data/shop/items.MYD") + "\": File exists"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("\"" + Path("out/www/sub/page.php") + "\": File exists"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("\n/icon (exit status 1)"), std::string::npos) << message;
  EXPECT_NE(message.find("\n/splash (exit status 1)"), std::string::npos) << message;
  EXPECT_EQ(message.find("/config"), std::string::npos) << message;

  // Everything else was copied and patched.
  EXPECT_EQ(Get("out/data/mysql/user.MYD"), "users");
  EXPECT_EQ(Get("out/www/index.php"), "<?php echo 1;");
  EXPECT_EQ(Get("out/bin/Apache/Apache"), "server");
  EXPECT_EQ(
      Resources(Path("out/runme")).Find(res::RT_RCDATA, *ResName::Text("RES_CONFIG_INI"))->data,
      Get("Brand.ini"));
  EXPECT_TRUE(fs::exists(Path("out/autorun.sh")));
}

// Without root's power over modes, a data file that cannot be read is one
// more path left out.
TEST_F(RebrandBuilderTest, AnUnreadableDataFileIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "skipped: root reads a file of any mode";
  chmod(Path("prog/data/shop/items.MYD").c_str(), 0);
  CopyProgress progress;
  std::string message;
  try {
    BuildRebrandedFolder(in_, progress);
    ADD_FAILURE() << "the build reported no failure";
  } catch (const Exception& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("\"" + Path("prog/data/shop/items.MYD") + "\": Permission denied"),
            std::string::npos)
      << message;
  EXPECT_EQ(Get("out/data/mysql/user.MYD"), "users");
}

TEST_F(RebrandBuilderTest, OldLinksInTheOutputAreReplacedNotWrittenThrough) {
  Put("victim", "keep me");
  fs::create_directories(Path("out/www"));
  fs::create_symlink(Path("victim"), Path("out/www/index.php"));
  fs::create_symlink(Path("db"), Path("out/www/sub"));  // a folder link
  Build();
  EXPECT_EQ(Get("victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(Path("out/www/index.php")));
  EXPECT_EQ(Get("out/www/index.php"), "<?php echo 1;");
  EXPECT_FALSE(fs::is_symlink(Path("out/www/sub")));
  EXPECT_FALSE(fs::exists(Path("db/page.php")));
}

// The tools do not flush the build's own copy, but each still writes aside
// and renames: a tool that fails half-way through its new file (here: the
// splash, too large for a file size limit that every tool inherits) leaves
// the previous runme whole, the tools after it patch that one, and the build
// says that the splash tool failed.
TEST_F(RebrandBuilderTest, AToolThatFailsMidWayLeavesThePreviousRunmeWholeAndIsReported) {
  const std::uintmax_t exeSize = fs::file_size(SITEBOX_EXE);
  Put("pics/huge.bmp", test::BmpPicture(300, 300));
  in_.values.splashfilename = Path("pics/huge.bmp");
  const std::string messageFile = Path("message");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlim_t cap = static_cast<rlim_t>(exeSize + (64 << 10));
    struct rlimit limit {
      cap, cap
    };
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string message = "no error";
    try {
      CopyProgress progress;
      BuildRebrandedFolder(in_, progress);
    } catch (const std::exception& e) {
      message = e.what();
    }
    FILE* f = std::fopen(messageFile.c_str(), "w");
    if (f == nullptr) _exit(2);
    std::fputs(message.c_str(), f);
    _exit(std::fclose(f) == 0 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string message = Get("message");
  EXPECT_NE(message.find("is incomplete."), std::string::npos) << message;
  EXPECT_NE(message.find("\n/splash (exit status 1)"), std::string::npos) << message;
  EXPECT_EQ(message.find("/icon"), std::string::npos) << message;
  EXPECT_EQ(message.find("Not copied"), std::string::npos) << message;

  const res::ResourceSet runme = Resources(Path("out/runme"));
  const res::ResourceSet original = Resources(SITEBOX_EXE);
  EXPECT_EQ(runme.Find(res::RT_RCDATA, *ResName::Text("RES_SPLASH"))->data,
            original.Find(res::RT_RCDATA, *ResName::Text("RES_SPLASH"))->data);
  EXPECT_EQ(runme.Find(res::RT_RCDATA, *ResName::Text("RES_CONFIG_INI"))->data, Get("Brand.ini"));
  EXPECT_NE(runme.Find(res::RT_GROUP_ICON, *ResName::Text("MAINICON"), res::kLangEnglishUs),
            nullptr);
  for (const std::string& name : Names(Path("out"))) {
    EXPECT_NE(name.rfind(".runme", 0), 0u) << "a temporary file is left: " << name;
  }
}

// The tools and the folder copies run side by side; a failure on the tools'
// side (here: an executable without the CD icon) is raised only after the
// copies have ended, so nothing is still writing into the folder then.
TEST_F(RebrandBuilderTest, AFailureWhilePatchingIsRaisedOnceTheCopiesHaveEnded) {
  {
    res::PendingUpdate u;
    ASSERT_TRUE(u.Begin(in_.exeFile));
    ASSERT_TRUE(u.Resources().Remove(res::RT_RCDATA, *ResName::Text("RES_CD"), 0));
    ASSERT_TRUE(u.Commit());
  }
  for (int i = 0; i < 200; ++i) Put("prog/www/many/" + std::to_string(i) + ".php", "x");
  CopyProgress progress;
  try {
    BuildRebrandedFolder(in_, progress);
    ADD_FAILURE() << "the build went on";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Resource RES_CD not found");
  }
  EXPECT_EQ(Names(Path("out/www/many")).size(), 200u);
  EXPECT_EQ(Get("out/www/many/199.php"), "x");
  EXPECT_FALSE(fs::exists(Path("out/autorun.inf")));
}

TEST_F(RebrandBuilderTest, ARunningRunmeStopsTheBuildAndKeepsRunning) {
  // A program of an earlier build still running from the output folder.
  fs::copy_file("/bin/sleep", Path("out/runme"));
  chmod(Path("out/runme").c_str(), 0755);
  const std::string before = Get("out/runme");
  const pid_t pid = fork();
  if (pid == 0) {
    execl(Path("out/runme").c_str(), "runme", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(test::WaitFor([&] { return TKel::GetProcessImagePath(pid) == Path("out/runme"); }));

  CopyProgress progress;
  try {
    BuildRebrandedFolder(in_, progress);
    ADD_FAILURE() << "the build went on";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + Path("out/runme") + "\". Text file busy");
  }
  EXPECT_EQ(Names(Path("out")), (std::set<std::string>{"runme"}));
  EXPECT_EQ(Get("out/runme"), before);
  EXPECT_EQ(kill(pid, 0), 0);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace sitebox
