// The resource patcher on copies of build/sitebox: ReplaceExeIcon,
// UpdateDataResource and their failures.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KelClass.h"
#include "TFile.h"
#include "ico.h"
#include "resbundle.h"
#include "resfile.h"
#include "test_support.h"

namespace sitebox {
namespace {

using res::ResName;
using res::ResourceSet;

// An .ico of `n` images with distinct made-up bytes (the patcher never looks
// inside an image).
std::string MakeIco(int n, char fill = 'i') {
  // Image i is 20 + i bytes of the letter fill + i: three images are 20 times 'i', 21 times 'j'
  // and 22 times 'k'. A mix-up therefore shows in both length and content.
  std::vector<ico::IcoImage> images;
  for (int i = 0; i < n; ++i) {
    ico::IcoImage im;
    im.width = im.height = static_cast<std::uint8_t>(16 * (i + 1));
    im.bitCount = 32;
    im.image = std::string(static_cast<std::size_t>(20 + i), static_cast<char>(fill + i));
    images.push_back(im);
  }
  return ico::BuildIcoFile(images);
}

// Gives each test its own copy of the program to patch. exe_ is the target the helpers work on,
// and a test may point it at another file; original_ holds the bytes that a refused or failed
// update must leave in runme.
class Patcher : public test::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    exe_ = Path("runme");
    std::filesystem::copy_file(SITEBOX_EXE, exe_);
    original_ = Get("runme");
  }
  // Reads the file anew on each call, so a test sees what was really committed. The check is an
  // EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
  ResourceSet Resources() const {
    ResourceSet set;
    EXPECT_EQ(res::ReadResources(exe_, set), res::ReadStatus::kOk);
    return set;
  }
  // Rewrites the target's bundle, as a damaged or unusual product would have it.
  void EditResources(void (*edit)(ResourceSet&)) {
    // Begin, edit and commit must come in this order. Afterwards original_ is taken again, so
    // later "unchanged" checks compare with the edited program and not with the first copy. The
    // edit is a plain function pointer, so the lambdas passed in cannot capture anything.
    res::PendingUpdate u;
    ASSERT_TRUE(u.Begin(exe_));
    edit(u.Resources());
    ASSERT_TRUE(u.Commit());
    original_ = Get("runme");
  }
  // Turns the outcome into a string, so that success and each failure can be compared in the same
  // way; "no error" stands for a call that did not throw.
  std::string IconError(const std::string& icoPath) {
    try {
      TKel::ReplaceExeIcon(exe_, icoPath);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no error";
  }
  std::string exe_;
  std::string original_;
};

TEST_F(Patcher, IconReplacesTheWholeGroupUnderEnglish) {
  Put("three.ico", MakeIco(3));
  const ResourceSet before = Resources();
  TKel::ReplaceExeIcon(exe_, Path("three.ico"));
  const ResourceSet after = Resources();

  const auto* group = after.Find(res::RT_GROUP_ICON, *ResName::Text("MAINICON"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->language, res::kLangEnglishUs);
  const auto parsed = ico::ParseIconGroup(group->data);
  const auto dir = ico::ParseIcoDirectory(MakeIco(3));
  ASSERT_EQ(parsed->entries.size(), 3u);
  // A group is a 6-byte header and 14 bytes per image: the 12 header bytes that the .ico directory
  // has too, then a 2-byte id in place of the file offset. Three images give 6 + 42 = 48 bytes.
  ASSERT_EQ(group->data.size(), 6u + 14u * 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parsed->entries[i].id, i + 1);
    EXPECT_EQ(parsed->entries[i].header, dir[i].header);
    const auto* image = after.Find(res::RT_ICON, ResName::Id(static_cast<std::uint16_t>(i + 1)),
                                   res::kLangEnglishUs);
    ASSERT_NE(image, nullptr);
    // The stored image must be exactly the slice of the .ico file that its directory entry names,
    // with none of the directory around it.
    EXPECT_EQ(image->data, MakeIco(3).substr(dir[i].offset, dir[i].size));
  }
  // The old group and all eight old images are gone, in every language.
  int icons = 0, groups = 0;
  for (const auto& r : after.All()) {
    icons += r.type == res::RT_ICON;
    groups += r.type == res::RT_GROUP_ICON;
    EXPECT_NE(r.language, res::kLangChinesePrc) << r.type << " " << r.name.ToString();
  }
  EXPECT_EQ(icons, 3);
  EXPECT_EQ(groups, 1);
  // Everything else is as it was, and the program itself too.
  for (const char* name : {"RES_CONFIG_INI", "RES_SPLASH", "RES_AUTORUN", "RES_CD"}) {
    EXPECT_EQ(after.Find(res::RT_RCDATA, *ResName::Text(name))->data,
              before.Find(res::RT_RCDATA, *ResName::Text(name))->data);
  }
  // imageSize marks where the program proper ends in each file. Comparing the two prefixes also
  // fails if their lengths differ, so the patch may change only what comes after them.
  res::ParsedFile a = res::ParseFile(original_), b = res::ParseFile(Get("runme"));
  EXPECT_EQ(Get("runme").substr(0, b.imageSize), original_.substr(0, a.imageSize));
}

TEST_F(Patcher, IconKeepsTheGroupHeaderAndOverwritesForeignIds) {
  // A group with an odd header, images 5 and 9, and image 1 of another group.
  EditResources([](ResourceSet& set) {
    ico::IconGroup g;
    g.reserved = 7;
    g.type = 1;
    g.entries = {{std::string(12, 'a'), 9}, {std::string(12, 'b'), 5}};
    // Loops over a copy of the list, because Remove changes the set while the loop runs.
    for (const auto& r : std::vector<res::Resource>(set.All())) {
      if (r.type == res::RT_ICON || r.type == res::RT_GROUP_ICON)
        set.Remove(r.type, r.name, r.language);
    }
    // The old group and its images lie under languages 1031 and 0, so a patcher that cleared only
    // the English entries would leave them behind.
    set.Put({res::RT_GROUP_ICON, *ResName::Text("MAINICON"), 1031, ico::BuildIconGroup(g)});
    set.Put({res::RT_ICON, ResName::Id(9), 1031, "nine"});
    set.Put({res::RT_ICON, ResName::Id(5), 0, "five"});
    // The new icon numbers its images from 1, so its first image lands on this entry of the same
    // id and language and replaces it.
    set.Put({res::RT_ICON, ResName::Id(1), res::kLangEnglishUs, "other group's"});
  });
  Put("one.ico", MakeIco(1));
  TKel::ReplaceExeIcon(exe_, Path("one.ico"));
  const ResourceSet after = Resources();
  const auto* group = after.Find(res::RT_GROUP_ICON, *ResName::Text("MAINICON"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(ico::ParseIconGroup(group->data)->reserved, 7);
  EXPECT_EQ(after.Find(res::RT_ICON, ResName::Id(9)), nullptr);
  EXPECT_EQ(after.Find(res::RT_ICON, ResName::Id(5)), nullptr);
  // Twenty times 'i' is the single image of MakeIco(1), so the other group's text is gone.
  EXPECT_EQ(after.Find(res::RT_ICON, ResName::Id(1), res::kLangEnglishUs)->data,
            std::string(20, 'i'));
}

TEST_F(Patcher, IconFailuresLeaveTheTargetByteIdentical) {
  // Five bytes, one less than the .ico header needs. The length is given because the text holds
  // zero bytes, at which a plain C string would end.
  Put("short.ico", std::string("\0\0\1\0\1", 5));
  Put("mz.ico", "MZ" + MakeIco(1).substr(2));
  // The last byte is cut off, so the directory promises one byte more than the file holds.
  Put("lying.ico", MakeIco(2).substr(0, MakeIco(2).size() - 1));
  // Pads a valid icon to 1048577 bytes, one more than the limit of 1 MiB, so only the size can be
  // the reason for the refusal.
  Put("toolarge.ico", MakeIco(1) + std::string(1048577 - MakeIco(1).size(), 'x'));
  std::filesystem::create_directory(Path("folder.ico"));
  // Opening a FIFO for reading normally waits for a writer. A patcher that simply opened the path
  // would hang here instead of reporting an error.
  ASSERT_EQ(mkfifo(Path("fifo.ico").c_str(), 0600), 0);
  {
    // 3 GiB without taking the room: the size alone must refuse it.
    int fd = open(Path("huge.ico").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);
    close(fd);
  }
  const std::pair<const char*, std::string> cases[] = {
      {"short.ico", "Resource update error: Icon file is invalid"},
      {"mz.ico", "Resource update error: Icon file is invalid"},
      {"lying.ico", "Resource update error: Icon file is invalid"},
      {"toolarge.ico", "Resource update error: Icon file is too large"},
      {"huge.ico", "Resource update error: Icon file is too large"},
      {"missing.ico", "No such file or directory"},
      {"folder.ico", "Is a directory"},
      {"fifo.ico", "Invalid argument"},
  };
  for (const auto& [file, message] : cases) {
    EXPECT_EQ(IconError(Path(file)), message) << file;
    // Compared inside EXPECT_TRUE, so that a failure does not print two whole programs.
    EXPECT_TRUE(Get("runme") == original_) << file;
  }
  // File errors are EFileError with the code.
  try {
    TKel::ReplaceExeIcon(exe_, Path("missing.ico"));
    ADD_FAILURE();
  } catch (const EFileError& e) {
    EXPECT_EQ(e.ErrorCode, static_cast<std::uint32_t>(ENOENT));
  }
  // Nothing but the target itself was left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    // rfind with position 0 matches only at the start of the name, so this finds hidden leftovers
    // such as ".runme" plus a suffix, but not runme itself.
    EXPECT_EQ(entry.path().filename().string().rfind(".runme", 0), std::string::npos);
  }
}

TEST_F(Patcher, IconOfExactlyOneMebibyteIsAccepted) {
  std::string ico = MakeIco(1);
  // Bytes after the last image are allowed, so padding up to exactly 1048576 keeps the icon valid.
  ico += std::string(1048576 - ico.size(), 'x');
  Put("limit.ico", ico);
  EXPECT_EQ(IconError(Path("limit.ico")), "no error");
  EXPECT_NE(Get("runme"), original_);
}

TEST_F(Patcher, IconOnUnsuitableTargets) {
  Put("one.ico", MakeIco(1));
  // A missing target: nothing happens and nothing is created.
  TKel::ReplaceExeIcon(Path("nothere"), Path("one.ico"));
  EXPECT_FALSE(std::filesystem::exists(Path("nothere")));

  Put("text", "not a program");
  EXPECT_EQ(IconError(Path("one.ico")), "no error");  // the real target still works
  exe_ = Path("text");
  // From here on exe_ names the unsuitable file, and IconError patches that one. The number in the
  // last brackets is the errno value, here ENOEXEC.
  EXPECT_EQ(IconError(Path("one.ico")), "Resource update error: BeginUpdateResource failed (1)(" +
                                            std::to_string(ENOEXEC) + ")");
  EXPECT_EQ(Get("text"), "not a program");

  // A program without resources has no icon group to replace.
  std::filesystem::copy_file("/bin/true", Path("plain"));
  const std::string plain = Get("plain");
  exe_ = Path("plain");
  EXPECT_EQ(IconError(Path("one.ico")),
            "Resource update error: FindResource failed (1)(" + std::to_string(ENOENT) + ")");
  EXPECT_TRUE(Get("plain") == plain);

  // A damaged bundle is refused before anything is written.
  std::filesystem::copy_file(SITEBOX_EXE, Path("damaged"));
  std::string bytes = Get("damaged");
  // Flips one bit near the end of the file. That alone must be noticed and reported as EBADMSG.
  bytes[bytes.size() - 40] ^= 1;
  Put("damaged", bytes);
  exe_ = Path("damaged");
  EXPECT_EQ(IconError(Path("one.ico")), "Resource update error: BeginUpdateResource failed (1)(" +
                                            std::to_string(EBADMSG) + ")");
  EXPECT_EQ(Get("damaged"), bytes);
}

TEST_F(Patcher, IconNeedsAMainIconGroupWithAllItsImages) {
  Put("one.ico", MakeIco(1));
  EditResources([](ResourceSet& set) {
    set.Remove(res::RT_GROUP_ICON, *ResName::Text("MAINICON"), res::kLangChinesePrc);
  });
  EXPECT_EQ(IconError(Path("one.ico")),
            "Resource update error: FindResource failed (1)(" + std::to_string(ENOENT) + ")");
  EXPECT_EQ(Get("runme"), original_);

  // A group naming an image that is not there.
  EditResources([](ResourceSet& set) {
    ico::IconGroup g;
    g.entries = {{std::string(12, 'a'), 42}};
    set.Put({res::RT_GROUP_ICON, *ResName::Text("MAINICON"), 0, ico::BuildIconGroup(g)});
  });
  // The group itself is found, but its entry names image 42, which no resource carries. The update
  // stops there, before the target changes.
  EXPECT_EQ(IconError(Path("one.ico")), "Resource update error: GetResourceLanguage failed (2)");
  EXPECT_EQ(Get("runme"), original_);
}

// A new file that cannot be written in full (here: a file size limit, which
// binds root too) fails the commit and leaves the target alone.
TEST_F(Patcher, FailedCommitLeavesTheTargetAlone) {
  Put("one.ico", MakeIco(1));
  // The limit and the ignored signal apply to a whole process, so they are set in a child and
  // cannot disturb the other tests.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ would kill the child at the first write past the limit. Ignored, it lets
    // that write fail with EFBIG, which the patcher can then report.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
      4096, 4096
    };
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string expected =
        "Resource update error: EndUpdateResource failed(" + std::to_string(EFBIG) + ")";
    // A failed EXPECT in the child would be lost to the parent, so the verdict travels in the exit
    // status. _exit also keeps the child from running the rest of the test program.
    _exit(IconError(Path("one.ico")) == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(Get("runme") == original_);
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".runme", 0), std::string::npos);
  }
}

TEST_F(Patcher, DataResourceReplacesTheNeutralOne) {
  const std::pair<const char*, std::string> cases[] = {
      {"RES_CONFIG_INI", "[INI]\ntitle=Mine\n"},
      {"res_splash", std::string("\0\x89PNG\r\n\x1a\n\xff", 10)},
      {"RES_CONFIG_INI", ""},  // an empty resource is still a resource
      {"NEW_ONE", "added"},
  };
  // The cases run one after another on the same file, so the third replaces the data the first one
  // wrote.
  for (const auto& [name, data] : cases) {
    EXPECT_TRUE(TKel::UpdateDataResource(exe_, name, data)) << name;
    const ResourceSet set = Resources();
    const auto* r = set.Find(res::RT_RCDATA, *ResName::Text(name), 0);
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(r->data, data) << name;
    int copies = 0;
    // Counts across all languages and without regard to case, so an update that added "res_splash"
    // beside RES_SPLASH would give 2 and fail.
    for (const auto& x : set.All()) copies += x.type == res::RT_RCDATA && x.name.Matches(r->name);
    EXPECT_EQ(copies, 1) << name;
  }
}

// A process reads the same executable's resources many times; every read
// gives the file as it is then: replaced by an update (a new file renamed
// over it), rewritten in place with another bundle, or damaged.
TEST_F(Patcher, ReadsOfOneFileFollowItsChanges) {
  const auto config = [&] { return res::LoadDataResourceFrom(exe_, "RES_CONFIG_INI"); };
  const std::optional<std::string> first = config();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(config(), first) << "read again, unchanged";

  ASSERT_TRUE(TKel::UpdateDataResource(exe_, "RES_CONFIG_INI", "[INI]\ntitle=Renamed\n"));
  EXPECT_EQ(config(), "[INI]\ntitle=Renamed\n");

  // In place, the same file and size: another copy's bytes written over it.
  const std::string other = Path("other");
  std::filesystem::copy_file(exe_, other);
  ASSERT_TRUE(TKel::UpdateDataResource(other, "RES_CONFIG_INI", "[INI]\ntitle=InPlace\n"));
  struct stat before {};
  ASSERT_EQ(stat(exe_.c_str(), &before), 0);
  Put("runme", Get("other"));
  struct stat after {};
  ASSERT_EQ(stat(exe_.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(config(), "[INI]\ntitle=InPlace\n");

  // A cut file has no bundle any more.
  ASSERT_EQ(truncate(exe_.c_str(), after.st_size - 1), 0);
  EXPECT_EQ(config(), std::nullopt);
}

TEST_F(Patcher, DataResourceKeepsModeAndFollowsLinks) {
  ASSERT_EQ(chmod(exe_.c_str(), 0551), 0);  // read-only: cleared, then patched
  std::filesystem::create_symlink("runme", Path("link"));
  EXPECT_TRUE(TKel::UpdateDataResource(Path("link"), "RES_SPLASH", "via the link"));
  // Patching through a link must change the file it points to. Putting the new file in place at
  // the link's own path would turn the link into a regular file and leave runme as it was.
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link")));
  EXPECT_EQ(Resources().Find(res::RT_RCDATA, *ResName::Text("RES_SPLASH"))->data, "via the link");
  struct stat st {};
  ASSERT_EQ(stat(exe_.c_str(), &st), 0);
  // Only the owner's write bit is added: 0551 with 0200 is 0751. The other bits must survive the
  // change to a new file.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST_F(Patcher, DataResourceRefusalsChangeNothing) {
  Put("text", "plain text");
  const std::pair<std::string, std::string> cases[] = {
      {"", "x"},
      {std::string(1 << 20, 'N'), "x"},
      {"two words", "x"},
      {"12345", "x"},
  };
  for (const auto& [name, data] : cases) {
    // Unlike ReplaceExeIcon, which throws, this call reports a refusal by returning false. The
    // message shows only 20 characters because one of the names is 1 MiB long.
    EXPECT_FALSE(TKel::UpdateDataResource(exe_, name, data)) << name.substr(0, 20);
    EXPECT_TRUE(Get("runme") == original_) << name.substr(0, 20);
  }
  EXPECT_FALSE(TKel::UpdateDataResource(Path("text"), "RES_SPLASH", "x"));
  EXPECT_EQ(Get("text"), "plain text");
  EXPECT_FALSE(TKel::UpdateDataResource(Path("missing"), "RES_SPLASH", "x"));
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));
  EXPECT_FALSE(TKel::UpdateDataResource(dir_, "RES_SPLASH", "x"));
}

// A process that dies after writing the new file but before putting it in
// place leaves the target as it was, whether or not its updates are flushed
// (a rebrand build's own copy is not).
TEST_F(Patcher, CrashDuringAnUpdateLeavesTheTargetByteIdentical) {
  Put("one.ico", MakeIco(1));
  // The four runs cover each pairing: 0 and 1 are the data and the icon update with flushing, 2
  // and 3 the same two without it.
  for (int run = 0; run < 4; ++run) {
    const int op = run % 2;
    const bool unflushed = run >= 2;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The hook ends the child at the commit, with no destructors or clean-up, as a crash would.
      // It is set after the fork, so the parent's own updates are untouched.
      res::SetCommitHookForTesting([] { _exit(42); });
      if (unflushed) res::SetUnflushedTarget(exe_);
      if (op == 0) {
        TKel::UpdateDataResource(exe_, "RES_CONFIG_INI", "lost");
      } else {
        TKel::ReplaceExeIcon(exe_, Path("one.ico"));
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Status 42 can come only from the hook, while 0 would mean the update ran through without
    // calling it; the byte comparison below would then prove nothing about a crash.
    EXPECT_EQ(WEXITSTATUS(status), 42) << "the update never reached its commit";
    EXPECT_TRUE(Get("runme") == original_) << "operation " << op << " unflushed " << unflushed;
  }
}

TEST(EmbeddedData, ExecutableResourcesMatchWithoutCase) {
  EXPECT_EQ(res::LoadDataResourceFrom(SITEBOX_EXE, "res_Config_ini"),
            std::string("[INI]\nfullscreen=0\ntitle=PHP服务器\nport=8765\nip=127.0.0.1\n"
                        "copyfilestoharddisk=0\nbrand=0"));
  EXPECT_EQ(res::LoadDataResourceFrom(SITEBOX_EXE, "MAINICON"), std::nullopt);  // not RCDATA
  EXPECT_EQ(res::LoadDataResourceFrom(SITEBOX_EXE, ""), std::nullopt);
  EXPECT_EQ(res::LoadDataResourceFrom("/nonexistent", "RES_CD"), std::nullopt);
  try {
    // The target folder does not exist either, yet the error names the resource: the lookup fails
    // before the output file matters.
    TKel::ExtractResourceToFile("RES_NO_SUCH_THING", "/nonexistent/x");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Resource RES_NO_SUCH_THING not found");
  }
}

}  // namespace
}  // namespace sitebox
