// Files, folders, the work folder and INI files, on a real file system.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <vector>

#include "KelClass.h"
#include "test_support.h"

namespace sitebox {
namespace {

namespace fs = std::filesystem;

// Points TMPDIR at the sandbox during each test, so the work folder and temporary names are made
// there and not in the machine's real temporary folder. The base class is set up first and torn
// down last.
class FilesTest : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    const char* t = std::getenv("TMPDIR");
    if (t) oldTmp_ = t;
    setenv("TMPDIR", (dir_ + "/").c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
    Sandbox::TearDown();
  }
  // lstat looks at the entry itself, so a link is not followed. The mask also keeps the setuid,
  // setgid and sticky bits, so a comparison with 0700 rules those out too. A missing entry gives
  // 0, because st starts zeroed.
  mode_t Mode(const std::string& name) {
    struct stat st {};
    lstat(Path(name).c_str(), &st);
    return st.st_mode & 07777;
  }
  // TMPDIR as it was before the test. Empty means there is nothing to put back, and TearDown then
  // unsets the variable.
  std::string oldTmp_;
};

// The running program as the kernel names it, links resolved.
fs::path OwnExe() {
  return fs::canonical("/proc/self/exe");
}

TEST_F(FilesTest, ProgramFolderForms) {
  EXPECT_EQ(TKel::GetExeFile(), OwnExe().string());
  EXPECT_EQ(TKel::GetExeDir(), OwnExe().parent_path().string());
  EXPECT_EQ(TKel::GetExePath(), OwnExe().parent_path().string() + "/");
  EXPECT_EQ(TKel::GetTempDir(), dir_);  // trailing slash of TMPDIR dropped
  // The MD5 of the path's text, in lower-case hex (as md5sum prints it), and
  // with no path given, of the program's own path.
  EXPECT_EQ(TKel::PathHash("/a/b"), "aee31d71a4dce5fe24481547cc863476");
  // Differs from the path above in the case of one letter, so the hash must take the text as it
  // stands.
  EXPECT_EQ(TKel::PathHash("/A/b"), "ad04934e3ff4022be9e81f7bff8cf7ea");
  EXPECT_EQ(TKel::PathHash(), TKel::PathHash(OwnExe().string()));
}

TEST_F(FilesTest, WorkFolderIsPrivateAndRecreated) {
  // The name comes from the hash of the program's path, so copies of the program in different
  // places get different work folders.
  const std::string expected = dir_ + "/" + TKel::PathHash();
  ASSERT_EQ(TKel::GetWorkDir(), expected);
  EXPECT_EQ(Mode(TKel::PathHash()), 0700u);
  // The folder is removed between two calls to show that GetWorkDir makes it again and does not
  // just return a remembered path.
  fs::remove_all(expected);
  EXPECT_EQ(TKel::GetWorkDir(), expected);

  // Whatever stands there that is not our own real folder is never used.
  fs::remove_all(expected);
  fs::create_directories(Path("elsewhere"));
  fs::create_directory_symlink(Path("elsewhere"), expected);
  EXPECT_EQ(TKel::GetWorkDir(), "");
  fs::remove(expected);
  Put(TKel::PathHash(), "a file");
  EXPECT_EQ(TKel::GetWorkDir(), "");
  fs::remove(expected);
  // Giving a folder to another owner needs root, so this case is left out for ordinary users.
  if (geteuid() == 0) {
    fs::create_directory(expected);
    ASSERT_EQ(chown(expected.c_str(), 65534, 65534), 0);
    EXPECT_EQ(TKel::GetWorkDir(), "");
  }
  // The parent is missing here. GetWorkDir creates its own folder but not the temporary folder
  // above it.
  setenv("TMPDIR", Path("missing/deeper").c_str(), 1);
  EXPECT_EQ(TKel::GetWorkDir(), "");
}

// A work folder that cannot be used is reported with the reason, for the
// start-up's error message; a usable one clears an earlier reason.
TEST_F(FilesTest, WorkFolderRefusalSaysWhy) {
  const std::string work = dir_ + "/" + TKel::PathHash();
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"a file", [&] { Put(TKel::PathHash(), "x"); }, "A file that is not a folder has its name"},
      {"a link",
       [&] {
         fs::create_directories(Path("elsewhere"));
         fs::create_directory_symlink(Path("elsewhere"), work);
       },
       "A link, not a folder of this program, has its name"},
      {"a missing temporary folder", [&] { setenv("TMPDIR", Path("missing").c_str(), 1); },
       "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // Starts filled, so that the checks prove the reason is replaced on a refusal and, after the
    // loop, cleared on success.
    std::string why = "earlier";
    EXPECT_EQ(TKel::GetWorkDir(why), "");
    EXPECT_EQ(why, c.reason);
    // Undoes what the case left behind, either the changed TMPDIR or the entry at the work
    // folder's name, so the next case meets only its own obstacle. Removing a link here leaves its
    // target alone.
    setenv("TMPDIR", dir_.c_str(), 1);
    std::error_code ec;
    fs::remove(work, ec);
  }
  std::string why = "earlier";
  EXPECT_EQ(TKel::GetWorkDir(why), work);
  EXPECT_EQ(why, "");
  // PHP is never pointed at a folder that is not there.
  fs::remove(work);
  Put(TKel::PathHash(), "x");
  // A value set beforehand shows that a refusal leaves PHPRC as it was, neither emptied nor unset.
  setenv("PHPRC", "/before", 1);
  EXPECT_FALSE(TKel::SetPhprcEnv(""));
  EXPECT_EQ(std::string(std::getenv("PHPRC")), "/before");
  unsetenv("PHPRC");
}

TEST_F(FilesTest, SiteDataFolderIsPrivatePerProductAndNeverSomebodyElses) {
  const char* oldXdg = std::getenv("XDG_DATA_HOME");
  // The text is copied at once because a later setenv may invalidate the pointer from getenv.
  // After that, oldXdg only tells whether the variable was set at all.
  const std::string savedXdg = oldXdg != nullptr ? oldXdg : "";
  setenv("XDG_DATA_HOME", Path("share/").c_str(), 1);
  const std::string expected = Path("share") + "/sitebox/" + TKel::PathHash();
  ASSERT_EQ(TKel::GetSiteDataDir(), expected);
  // None of the three levels existed before the call, so this also checks that the parents are
  // created with mode 0700, not just the last folder.
  EXPECT_EQ(Mode("share"), 0700u);
  EXPECT_EQ(Mode("share/sitebox"), 0700u);
  EXPECT_EQ(Mode("share/sitebox/" + TKel::PathHash()), 0700u);
  // A folder left open to others is closed again.
  chmod(expected.c_str(), 0755);
  EXPECT_EQ(TKel::GetSiteDataDir(), expected);
  EXPECT_EQ(Mode("share/sitebox/" + TKel::PathHash()), 0700u);
  // A link in its place is never followed.
  fs::remove_all(expected);
  fs::create_directories(Path("elsewhere"));
  fs::create_directory_symlink(Path("elsewhere"), expected);
  EXPECT_EQ(TKel::GetSiteDataDir(), "");
  fs::remove(expected);
  // A relative XDG_DATA_HOME does not count: the home folder's default does.
  const std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("XDG_DATA_HOME", "relative", 1);
  setenv("HOME", Path("home").c_str(), 1);
  EXPECT_EQ(TKel::GetSiteDataDir(), Path("home") + "/.local/share/sitebox/" + TKel::PathHash());
  setenv("HOME", savedHome.c_str(), 1);
  if (oldXdg != nullptr) {
    setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

TEST_F(FilesTest, RemoveFolderAndFileTouchOnlyTheirKind) {
  Put("tree/a/b.txt", "x");
  Put("file.txt", "y");
  // An ordinary user cannot delete b.txt while its folder has mode 0555, so RemoveFolder has to
  // make the folder writable first. Root is not held back by the mode.
  ASSERT_EQ(chmod(Path("tree/a").c_str(), 0555), 0);  // read-only inside
  // True does not mean that something was removed. A missing path, a file given to RemoveFolder
  // and a folder given to RemoveFile all give true and are left as they are.
  EXPECT_TRUE(TKel::RemoveFolder(Path("missing")));
  EXPECT_TRUE(TKel::RemoveFolder(Path("file.txt")));
  EXPECT_TRUE(fs::exists(Path("file.txt")));
  EXPECT_TRUE(TKel::RemoveFile(Path("tree")));
  EXPECT_TRUE(fs::exists(Path("tree")));
  EXPECT_TRUE(TKel::RemoveFolder(Path("tree")));
  EXPECT_FALSE(fs::exists(Path("tree")));
  EXPECT_TRUE(TKel::RemoveFile(Path("file.txt")));
  EXPECT_FALSE(fs::exists(Path("file.txt")));
}

// Removal below a program folder must never reach outside it, whatever
// links the folder holds; the outside tree is checked untouched after each.
TEST_F(FilesTest, RemoveBelowNeverLeavesTheRoot) {
  using K = TKel::EntryKind;
  struct Case {
    const char* name;
    std::function<void()> make;  // inside "p"; "out" is the outside tree
    const char* relative;
    K kind;
    // Not the same as "something was removed": a missing entry, or a file where a folder was asked
    // for, gives true. A folder where a file was asked for gives false, as do ".." and a link on
    // the way.
    bool result;
    std::vector<const char*> gone, kept;  // paths in the sandbox
  };
  const std::vector<Case> cases = {
      {"a folder with a read-only folder inside",
       [&] {
         Put("p/data/db/t.frm", "x");
         chmod(Path("p/data/db").c_str(), 0555);
       },
       "data",
       K::kFolder,
       true,
       {"p/data"},
       {"p"}},
      {"a link named like the folder goes as a link",
       [&] { fs::create_directory_symlink(Path("out"), Path("p/data")); },
       "data",
       K::kFolder,
       true,
       {"p/data"},
       {"out/keep.txt"}},
      {"a link inside the folder is not followed",
       [&] {
         Put("p/www/pma/index.php", "x");
         fs::create_directory_symlink(Path("out"), Path("p/www/pma/lib"));
       },
       "www/pma",
       K::kFolder,
       true,
       {"p/www/pma"},
       {"out/keep.txt"}},
      {"a link on the way leaves everything",
       [&] {
         fs::create_directories(Path("p"));
         fs::create_directory_symlink(Path("out"), Path("p/data"));
       },
       "data/keep.txt",
       K::kFile,
       false,
       {},
       {"out/keep.txt", "p/data"}},
      {"dot-dot is refused",
       [&] { fs::create_directories(Path("p")); },
       "../out/keep.txt",
       K::kFile,
       false,
       {},
       {"out/keep.txt"}},
      {"a file link goes as a link",
       [&] {
         fs::create_directories(Path("p/bin/php/ext"));
         fs::create_symlink(Path("out/keep.txt"), Path("p/bin/php/ext/gd.so"));
       },
       "bin/php/ext/gd.so",
       K::kFile,
       true,
       {"p/bin/php/ext/gd.so"},
       {"out/keep.txt"}},
      {"a file is not a folder",
       [&] { Put("p/bin/mysql", "x"); },
       "bin/mysql",
       K::kFolder,
       true,
       {},
       {"p/bin/mysql"}},
      {"a folder is not a file",
       [&] { Put("p/ext/gd.so/x", "x"); },
       "ext/gd.so",
       K::kFile,
       false,
       {},
       {"p/ext/gd.so/x"}},
      {"missing",
       [&] { fs::create_directories(Path("p")); },
       "bin/nothing/here",
       K::kFile,
       true,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::permissions(Path("p"), fs::perms::owner_all, fs::perm_options::add, ec);
    // Put in place before make runs, so the links made there point at something real that a
    // wrongly followed link would destroy.
    Put("out/keep.txt", "outside");
    fs::create_directories(Path("p"));
    c.make();
    EXPECT_EQ(TKel::RemoveBelow(Path("p"), c.relative, c.kind), c.result);
    // symlink_status judges the entry itself. fs::exists would follow a link and report one with a
    // missing target as gone.
    for (const char* g : c.gone)
      EXPECT_FALSE(fs::symlink_status(Path(g)).type() != fs::file_type::not_found) << g;
    for (const char* k : c.kept)
      EXPECT_TRUE(fs::symlink_status(Path(k)).type() != fs::file_type::not_found) << k;
    EXPECT_EQ(Get("out/keep.txt"), "outside");
    fs::remove_all(Path("p"), ec);
    fs::remove_all(Path("out"), ec);
  }
  // Files to be rewritten must be the folder's own.
  Put("p/bin/Favorites.ini", "[URLS]");
  Put("out/Favorites.ini", "[URLS]");
  fs::create_symlink(Path("out/Favorites.ini"), Path("p/bin/Link.ini"));
  EXPECT_TRUE(TKel::IsPlainFileBelow(Path("p"), "bin/Favorites.ini"));
  EXPECT_FALSE(TKel::IsPlainFileBelow(Path("p"), "bin/Link.ini"));
  EXPECT_FALSE(TKel::IsPlainFileBelow(Path("p"), "bin"));
  // This path leads to the same plain file as the first check but is refused for its "..", just as
  // in RemoveBelow.
  EXPECT_FALSE(TKel::IsPlainFileBelow(Path("p"), "bin/../bin/Favorites.ini"));
}

TEST_F(FilesTest, CopyFolderFollowsTheShellsRules) {
  Put("src/a.txt", "a");
  Put("src/sub/b.txt", "b");
  Put("src/.hidden", "h");
  fs::create_directories(Path("into"));
  // "into" exists, so the copy becomes into/src. The next target does not exist and becomes the
  // copy itself, with a.txt directly inside it.
  TKel::CopyFolder(Path("src"), Path("into"));  // into an existing folder, own name
  EXPECT_EQ(Get("into/src/sub/b.txt"), "b");
  TKel::CopyFolder(Path("src"), Path("new/deep/copy"));  // missing folders are created
  EXPECT_EQ(Get("new/deep/copy/a.txt"), "a");
  // A pattern copies the matches, hidden ones too (a site's .htaccess counts).
  TKel::CopyFolder(Path("src/*"), Path("flat"));
  EXPECT_EQ(Get("flat/sub/b.txt"), "b");
  EXPECT_EQ(Get("flat/.hidden"), "h");
  // The pattern is matched against the names directly in src: a.txt fits, while sub does not, so
  // sub/b.txt is not copied either.
  TKel::CopyFolder(Path("src/*.txt"), Path("txt"));
  EXPECT_TRUE(fs::exists(Path("txt/a.txt")));
  EXPECT_FALSE(fs::exists(Path("txt/sub")));
  // Existing files are overwritten without asking, read-only ones too.
  Put("into/src/a.txt", "old");
  chmod(Path("into/src/a.txt").c_str(), 0444);
  TKel::CopyFolder(Path("src"), Path("into"));
  EXPECT_EQ(Get("into/src/a.txt"), "a");
  // With a single file as the source and a target that does not exist, the target is the new
  // file's name, not a folder to hold it.
  TKel::CopyFolder(Path("src/a.txt"), Path("single.txt"));
  EXPECT_EQ(Get("single.txt"), "a");
}

// Large files are copied in pieces: the content must come out whole across
// the piece boundaries, with each file's mode; a copy the disc cannot take
// whole is reported and leaves no truncated file behind.
TEST_F(FilesTest, CopyFolderCopiesLargeFilesWholeAndReportsShortWrites) {
  // The extra 123 bytes leave a short last piece for any round piece size, and the varying content
  // makes a stretch of zeros from a lost piece show up.
  std::string big(5 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 7);
  Put("src/big.bin", big);
  Put("src/run.sh", "#!/bin/sh\n");
  Put("src/ro.txt", "r");
  Put("src/empty", "");
  chmod(Path("src/run.sh").c_str(), 0750);
  chmod(Path("src/ro.txt").c_str(), 0444);
  ASSERT_TRUE(TKel::CopyFolder(Path("src"), Path("copy")));
  // Compared with == inside EXPECT_TRUE, so a failure does not print megabytes of binary data.
  EXPECT_TRUE(Get("copy/big.bin") == big);
  EXPECT_EQ(Get("copy/empty"), "");
  EXPECT_EQ(Mode("copy/run.sh"), 0750u);
  EXPECT_EQ(Mode("copy/ro.txt"), 0444u);

  // A file-size limit makes the disc take only part of the big file, as a
  // full disc would.
  struct sigaction ignore {
  }, old{};
  // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with EFBIG instead, and the test can go on.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // 3 MiB lies below the size of big.bin and far above that of the other files, so just one copy
  // fails. Only the soft limit is lowered, because an ordinary user could not raise the hard limit
  // again.
  small.rlim_cur = 3 * 1024 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  errno = 0;
  const bool copied = TKel::CopyFolder(Path("src"), Path("full"));
  // Saved at once, because the calls that restore the limit and the signal may change errno.
  const int reason = errno;
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_FALSE(copied);
  EXPECT_EQ(reason, EFBIG);
  EXPECT_FALSE(fs::exists(Path("full/big.bin")));
  // What fits is still copied.
  EXPECT_EQ(Get("full/ro.txt"), "r");
  EXPECT_EQ(Mode("full/run.sh"), 0750u);
}

TEST_F(FilesTest, MakeWritableAndListings) {
  EXPECT_FALSE(TKel::MakeWritable(Path("missing")));
  Put("t/x.txt", "1");
  Put("t/.h", "2");
  Put("t/d/y.txt", "3");
  chmod(Path("t/d/y.txt").c_str(), 0444);
  chmod(Path("t/d").c_str(), 0555);
  chmod(Path("t/x.txt").c_str(), 0400);
  EXPECT_TRUE(TKel::MakeWritable(Path("t")));
  EXPECT_TRUE(Mode("t/d/y.txt") & S_IWUSR);
  EXPECT_TRUE(Mode("t/d") & S_IWUSR);
  // 0400 becomes 0600: the owner gains the right to write, while group and others gain nothing.
  EXPECT_EQ(Mode("t/x.txt"), 0600u);

  // The order of a folder's entries depends on the file system, so the lists are sorted before
  // they are compared.
  auto sorted = [](TStringArray v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(TKel::ListFiles(Path("t"))), (TStringArray{".h", "x.txt"}));
  EXPECT_EQ(sorted(TKel::ListFolders(Path("t"))), (TStringArray{"d"}));
  EXPECT_EQ(sorted(TKel::ListEntries(Path("t"))), (TStringArray{".", "..", ".h", "d", "x.txt"}));
  EXPECT_TRUE(TKel::ListEntries(Path("missing")).empty());
  EXPECT_TRUE(TKel::ListFiles(Path("t/x.txt")).empty());
}

TEST_F(FilesTest, WholeFileTextAndItsMessages) {
  TKel::WriteFileText(Path("e.txt"), "");
  EXPECT_EQ(TKel::ReadFileText(Path("e.txt")), "");
  // The explicit length keeps the NUL and what follows it. The line break and the byte 0xff would
  // reveal any conversion of the text on the way to the file or back.
  const std::string bytes("a\0b\r\n\xff", 6);
  TKel::WriteFileText(Path("b.bin"), bytes);
  EXPECT_EQ(TKel::ReadFileText(Path("b.bin")), bytes);
  TKel::WriteFileText(Path("b.bin"), "x");  // truncates
  EXPECT_EQ(Get("b.bin"), "x");

  // Opening a FIFO for reading normally waits for a writer, and there is none here. Getting an
  // exception therefore also shows that the call does not hang.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  fs::create_directories(Path("folder"));
  struct Bad {
    std::string file;
    std::string reason;
  };
  for (const Bad& bad :
       {Bad{Path("missing"), "No such file or directory"}, Bad{Path("folder"), "Is a directory"},
        Bad{Path("fifo"), "Invalid argument"}}) {
    try {
      TKel::ReadFileText(bad.file);
      ADD_FAILURE() << bad.file;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Cannot open file \"" + bad.file + "\". " + bad.reason);
    }
  }
  for (const std::string& bad : {Path("no/such/dir/f"), Path("folder"), Path("fifo")}) {
    try {
      TKel::WriteFileText(bad, "x");
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      // rfind with position 0 matches only at the start, so the message must begin this way while
      // the reason after it is left open.
      EXPECT_EQ(e.Message().rfind("Cannot create file \"" + bad + "\". ", 0), 0u) << e.Message();
    }
  }
}

TEST_F(FilesTest, IniFiles) {
  const std::string ini = Path("c.ini");
  // The file does not exist yet: the first write creates both it and the section, and the second
  // adds to that section.
  TKel::WriteIniString(ini, "INI", "title", "\"My Program\"");
  TKel::WriteIniString(ini, "INI", "empty", "");
  EXPECT_EQ(Get("c.ini"), "[INI]\ntitle=\"My Program\"\nempty=\n");
  EXPECT_EQ(TKel::ReadIniString(ini, "ini", "TITLE"), "My Program");
  // The entry put in beforehand shows that ReadIniSection appends to the list and does not clear
  // it.
  TStringArray names = {"keep"};
  TKel::ReadIniSection(ini, "INI", names);
  EXPECT_EQ(names, (TStringArray{"keep", "title", "empty"}));
  TKel::DeleteIniKey(ini, "INI", "title");
  EXPECT_EQ(Get("c.ini"), "[INI]\nempty=\n");

  TKel::DeleteIniKey(Path("none.ini"), "INI", "a");
  EXPECT_FALSE(fs::exists(Path("none.ini")));
  EXPECT_EQ(TKel::ReadIniString(Path("none.ini"), "INI", "a"), "");
  ASSERT_EQ(mkfifo(Path("fifo.ini").c_str(), 0600), 0);
  EXPECT_EQ(TKel::ReadIniString(Path("fifo.ini"), "INI", "a"), "");  // no hang

  Put("ro.ini", "[INI]\na=1\n");
  // The kernel lets root write to a file of mode 0444, but the refusal is expected here whoever
  // runs the test.
  chmod(Path("ro.ini").c_str(), 0444);
  for (const std::string& refused : {Path("no/dir/x.ini"), Path("ro.ini"), Path("fifo.ini")}) {
    try {
      TKel::WriteIniString(refused, "INI", "a", "2");
      ADD_FAILURE() << refused;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Unable to write to " + refused);
    }
  }
  EXPECT_EQ(Get("ro.ini"), "[INI]\na=1\n");
}

TEST_F(FilesTest, LockedFiles) {
  Put("plain", "x");
  Put("ro", "x");
  chmod(Path("ro").c_str(), 0444);
  Put("held", "x");
  fs::create_directories(Path("dir"));
  EXPECT_FALSE(TKel::IsFileLocked(Path("missing")));
  EXPECT_FALSE(TKel::IsFileLocked(Path("dir")));
  EXPECT_FALSE(TKel::IsFileLocked(Path("plain")));
  EXPECT_TRUE(TKel::IsFileLocked(Path("ro")));  // even for root
  {
    // Opened for reading only: a file that is merely held open already counts as locked, even when
    // this same process holds it.
    int fd = open(Path("held").c_str(), O_RDONLY);
    EXPECT_TRUE(TKel::IsFileLocked(Path("held")));
    // A name that is held open moves the temporary name on.
    EXPECT_EQ(TKel::MakeTempName("he", dir_, "ld", 0), Path("he0ld"));
    Put("p0.tmp", "x");
    int fd2 = open(Path("p0.tmp").c_str(), O_RDONLY);
    // p0.tmp is held open, so number 0 is passed over and the name gets number 1.
    EXPECT_EQ(TKel::MakeTempName("p", dir_, ".tmp", 0), Path("p1.tmp"));
    close(fd2);
    close(fd);
  }
  EXPECT_FALSE(TKel::IsFileLocked(Path("held")));
  // p0.tmp still exists but is closed by now, so its name is given out again: being open matters
  // here, not existing. The missing folder is replaced by the temporary folder.
  EXPECT_EQ(TKel::MakeTempName("p", Path("missing"), ".tmp", 0), dir_ + "/p0.tmp");

  // A running executable cannot be written.
  fs::copy_file(REPORT_CHILD, Path("running"));
  // The child inherits the variable at its start. It is unset right after that, so programs
  // started later do not get it.
  setenv("REPORT_CHILD_SLEEP_MS", "20000", 1);
  std::uint32_t pid = TKel::RunProcess(Path("running"), "", SW_HIDE);
  unsetenv("REPORT_CHILD_SLEEP_MS");
  ASSERT_NE(pid, 0u);
  // The lock comes and goes with the running child and not exactly when RunProcess or KillProcess
  // returns, so both states are waited for.
  EXPECT_TRUE(test::WaitFor([&] { return TKel::IsFileLocked(Path("running")); }));
  TKel::KillProcess(pid);
  EXPECT_TRUE(test::WaitFor([&] { return !TKel::IsFileLocked(Path("running")); }));
}

TEST_F(FilesTest, ReadOnlyMountCountsAsDisc) {
  fs::create_directories(Path("media"));
  EXPECT_FALSE(TKel::IsCdromDrive(Path("media")));
  // Binds the folder to itself and then remounts it read-only. This takes two calls, because the
  // first bind does not apply MS_RDONLY.
  if (mount(Path("media").c_str(), Path("media").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      mount(nullptr, Path("media").c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) !=
          0) {
    // The first mount may have worked even though the second failed, and a folder that is still
    // mounted could not be removed with the sandbox.
    umount(Path("media").c_str());
    GTEST_SKIP() << "mounting is not allowed here, so the read-only mount case is skipped";
  }
  EXPECT_TRUE(TKel::IsCdromDrive(Path("media")));
  umount(Path("media").c_str());
}

TEST_F(FilesTest, ResolvePathUsesTheProgramFolder) {
  // Starts from another folder, so the getcwd check below can show that ResolvePath makes the
  // program folder the current one. That change holds for the whole process.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(TKel::ResolvePath("a/../b/./c"), OwnExe().parent_path().string() + "/b/c");
  // An absolute path does not involve the program folder: the double slash shrinks to one and ".."
  // takes y away, which leaves /x/z.
  EXPECT_EQ(TKel::ResolvePath("/x//y/../z"), "/x/z");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(cwd), OwnExe().parent_path().string());
}

TEST_F(FilesTest, EnvironmentForTheServers) {
  ASSERT_TRUE(TKel::SetPhprcEnv(""));
  // The work folder in TMPDIR, which this fixture points at its sandbox.
  EXPECT_EQ(std::string(std::getenv("PHPRC")), dir_ + "/" + TKel::PathHash());
  EXPECT_TRUE(fs::is_directory(dir_ + "/" + TKel::PathHash()));
  ASSERT_TRUE(TKel::SetOsLanguageEnv());
  // The value depends on the machine's language settings, so the test asks only that there is one.
  EXPECT_NE(std::string(std::getenv("OS_LANGUAGE")), "");
  unsetenv("PHPRC");
  unsetenv("OS_LANGUAGE");
}

}  // namespace
}  // namespace sitebox
