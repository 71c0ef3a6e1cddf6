// The user's own folders: the temporary folder no other user can take, the
// product's data folder under the user's data folder, when a product keeps
// its data there, and the seeding of that folder from the shipped data.
#include "user_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "KelClass.h"
#include "errors.h"
#include "test_support.h"

namespace sitebox {
namespace {

namespace fs = std::filesystem;

// Sets variables for one test and puts the old values back.
class Env {
 public:
  void Set(const char* name, const std::string& value) {
    Save(name);
    setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Save(name);
    unsetenv(name);
  }
  ~Env() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void Save(const char* name) {
    if (saved_.count(name)) return;
    const char* v = std::getenv(name);
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class UserFoldersTest : public test::Sandbox {
 protected:
  mode_t Mode(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 0777;
  }
  Env env_;
};

TEST_F(UserFoldersTest, WithoutTmpdirTheTemporaryFolderIsTheUsersAlone) {
  env_.Unset("TMPDIR");
  const std::string own = "/tmp/sitebox-" + std::to_string(geteuid());
  // A runtime folder of the session, closed to others: used.
  fs::create_directories(Path("run"));
  chmod(Path("run").c_str(), 0700);
  env_.Set("XDG_RUNTIME_DIR", Path("run"));
  // (The sandbox's file system has the room a run needs wherever it is.)
  EXPECT_EQ(TKel::GetTempDir(), Path("run"));
  EXPECT_EQ(TKel::GetWorkDir(), Path("run") + "/" + TKel::PathHash());
  // One that others may enter, or none: the user's own folder under /tmp.
  fs::create_directories(Path("open"));
  chmod(Path("open").c_str(), 0755);
  env_.Set("XDG_RUNTIME_DIR", Path("open"));
  EXPECT_EQ(TKel::GetTempDir(), own);
  env_.Unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(TKel::GetTempDir(), own);
  EXPECT_EQ(Mode(own), 0700u);
  EXPECT_EQ(TKel::GetShortPrivateDir(), own);
}

TEST_F(UserFoldersTest, TheProductsDataFolderIsPrivateAndNeverSomebodyElses) {
  env_.Set("XDG_DATA_HOME", Path("share"));
  const std::string id = TKel::GetProductId();
  std::string why;
  EXPECT_EQ(TKel::GetUserDataDir(why), Path("share/" + id));
  EXPECT_EQ(why, "");
  EXPECT_EQ(Mode(Path("share/" + id)), 0700u);

  // A data folder that is a link to one of the user's own folders is fine.
  fs::create_directories(Path("mine"));
  fs::create_directory_symlink(Path("mine"), Path("linked"));
  env_.Set("XDG_DATA_HOME", Path("linked"));
  EXPECT_EQ(TKel::GetUserDataDir(why), Path("linked/" + id)) << why;

  const struct {
    const char* name;
    std::function<void()> make;
    std::string home, named, reason;
  } cases[] = {
      {"the data home is a file", [&] { Put("file", "x"); }, Path("file"), Path("file"),
       "not a folder"},
      {"a link at the product's name",
       [&] {
         fs::create_directories(Path("other"));
         fs::create_directories(Path("base"));
         fs::create_directory_symlink(Path("other"), Path("base/" + id));
       },
       Path("base"), Path("base/" + id), "A link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    env_.Set("XDG_DATA_HOME", c.home);
    EXPECT_EQ(TKel::GetUserDataDir(why), "");
    EXPECT_NE(why.find("\"" + c.named + "\""), std::string::npos) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

TEST_F(UserFoldersTest, OnlyTheImageHoldingTheProgramMovesItsData) {
  // The test program's folder has no data folder, so it is a folder of the
  // user's kind unless an image's runtime says otherwise.
  env_.Unset("APPIMAGE");
  EXPECT_FALSE(TKel::KeepsDataInUserFolder());
  env_.Set("APPIMAGE", Path("x.AppImage"));
  env_.Set("APPDIR", TKel::GetExeDir());
  EXPECT_TRUE(TKel::KeepsDataInUserFolder());
  env_.Set("APPDIR", Path("elsewhere"));
  EXPECT_FALSE(TKel::KeepsDataInUserFolder());
}

TEST_F(UserFoldersTest, SeedingIsWholeOrNotThereAndNeverOverwrites) {
  Put("prog/data/mysql/db.MAI", "system");
  Put("prog/data/shop/orders.ibd", "rows");
  Put("prog/data/ibdata1", "tablespace");
  Put("prog/data/ib_logfile0", "redo");
  Put("prog/data/mysqld.err", "a log of the author's run");
  // What a start killed half-way through seeding left.
  Put("user/data.seeding-4242/mysql/db.MAI", "sys");
  SeedUserData(Path("prog/"), Path("user"));
  EXPECT_EQ(Get("user/data/mysql/db.MAI"), "system");
  EXPECT_EQ(Get("user/data/shop/orders.ibd"), "rows");
  EXPECT_EQ(Get("user/data/ibdata1"), "tablespace");
  EXPECT_EQ(Get("user/data/ib_logfile0"), "redo");
  EXPECT_FALSE(fs::exists(Path("user/data/mysqld.err")));
  EXPECT_FALSE(fs::exists(Path("user/data.seeding-4242")));
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("user")), fs::directory_iterator()), 1);

  // A newer program's data never replaces the user's.
  Put("prog/data/shop/orders.ibd", "the new version's rows");
  Put("user/data/shop/orders.ibd", "the user's rows");
  SeedUserData(Path("prog/"), Path("user"));
  EXPECT_EQ(Get("user/data/shop/orders.ibd"), "the user's rows");

  // A copy that cannot be made is said, with both folders, and leaves nothing.
  fs::remove_all(Path("user/data"));
  Put("prog/data/shop/locked.ibd", "x");
  chmod(Path("prog/data/shop/locked.ibd").c_str(), 0);
  if (geteuid() != 0) {
    try {
      SeedUserData(Path("prog/"), Path("user"));
      ADD_FAILURE() << "an unreadable file was taken as copied";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + Path("prog/data") + "\""), std::string::npos);
      EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(Path("user/data")));
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("user")), fs::directory_iterator()), 0);
  } else {
    std::printf("note: running as root, the unreadable file case is left out\n");
  }
}

}  // namespace
}  // namespace sitebox
