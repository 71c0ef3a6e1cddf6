// The resource tools (/config, /icon, /splash, /setup) and sitebox-res, run
// for real on copies of build/sitebox.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "KelClass.h"
#include "ico.h"
#include "icon_png.h"
#include "resbundle.h"
#include "resfile.h"
#include "sha256.h"
#include "test_support.h"

namespace sitebox {
namespace {

using res::ResName;

const std::string kSiteboxRes =
    (std::filesystem::path(SITEBOX_EXE).parent_path() / "sitebox-res").string();

std::string MakeIco(int n) {
  std::vector<ico::IcoImage> images;
  for (int i = 0; i < n; ++i) {
    ico::IcoImage im;
    im.width = im.height = static_cast<std::uint8_t>(16 << i);
    im.bitCount = 32;
    im.image = std::string(static_cast<std::size_t>(40 + i), static_cast<char>('A' + i));
    images.push_back(im);
  }
  return ico::BuildIcoFile(images);
}

class Tools : public test::Sandbox {
 protected:
  struct Result {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
  };

  void SetUp() override {
    Sandbox::SetUp();
    target_ = Path("runme");
    std::filesystem::copy_file(SITEBOX_EXE, target_);
    original_ = Get("runme");
  }

  // Starts `program` with `args`; its output goes to files named by `tag`.
  pid_t Start(const std::string& program, const std::vector<std::string>& args,
              const std::string& tag = "run") {
    const std::string out = Path(tag + ".out"), err = Path(tag + ".err");
    pid_t pid = fork();
    if (pid == 0) {
      if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) _exit(98);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(99);
    }
    return pid;
  }
  Result Finish(pid_t pid, const std::string& tag = "run") {
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Get(tag + ".out"), Get(tag + ".err")};
  }
  Result Run(const std::string& program, const std::vector<std::string>& args) {
    return Finish(Start(program, args));
  }
  Result Sitebox(const std::vector<std::string>& args) { return Run(SITEBOX_EXE, args); }
  Result ListResources(const std::string& file) { return Run(kSiteboxRes, {file}); }

  static bool Exited(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
  }

  std::string target_;
  std::string original_;
  std::string cwd_;  // the tools' working folder, when not this one's
};

// The acceptance walk: /config, then /icon, then /splash on one copy, checked
// with sitebox-res.
TEST_F(Tools, PatchedResourcesShowInTheListing) {
  const std::string ini = "[INI]\ntitle=My Program\nbrand=1\n";
  Put("my.ini", ini);
  Result r = Sitebox({"/config", target_, Path("my.ini")});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
  r = ListResources(target_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(
      r.out.find("10 RES_CONFIG_INI 0 " + std::to_string(ini.size()) + " " + Sha256Hex(ini) + "\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(Run(kSiteboxRes, {target_, "10", "res_config_ini", "0"}).out, ini);

  Put("three.ico", MakeIco(3));
  ASSERT_EQ(Sitebox({"/ICON", target_, Path("three.ico")}).exitCode, 0);
  std::string icons;
  for (const auto& line : [&] {
         std::vector<std::string> lines;
         std::stringstream ss(ListResources(target_).out);
         for (std::string l; std::getline(ss, l);) lines.push_back(l);
         return lines;
       }()) {
    if (line.rfind("3 ", 0) == 0 || line.rfind("14 ", 0) == 0) {
      icons += line.substr(0, line.find(' ', line.find(' ', line.find(' ') + 1) + 1)) + ";";
    }
  }
  EXPECT_EQ(icons, "3 1 1033;3 2 1033;3 3 1033;14 MAINICON 1033;");
  const ico::IconGroup group =
      *ico::ParseIconGroup(Run(kSiteboxRes, {target_, "14", "MAINICON", "1033"}).out);
  ASSERT_EQ(group.entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(group.entries[i].id, i + 1);

  // A picture the splash can show, stored unchanged.
  const std::string image = test::BmpPicture(160, 120);
  Put("picture.bmp", image);
  ASSERT_EQ(Sitebox({"/Splash", target_, Path("picture.bmp"), "ignored", "extra"}).exitCode, 0);
  EXPECT_TRUE(Run(kSiteboxRes, {target_, "10", "RES_SPLASH", "0"}).out == image);

  // The program part of the file never changes.
  res::ParsedFile before = res::ParseFile(original_), after = res::ParseFile(Get("runme"));
  ASSERT_EQ(after.state, res::FooterState::kValid);
  EXPECT_TRUE(Get("runme").substr(0, after.imageSize) == original_.substr(0, before.imageSize));
}

TEST_F(Tools, InvalidIconReportsAndLeavesTheTargetIdentical) {
  Put("bad.ico", "MZ this is an executable, not an icon");
  Result r = Sitebox({"/icon", target_, Path("bad.ico")});
  EXPECT_EQ(r.exitCode, 1);  // the rebrand build reads it
  EXPECT_EQ(r.err, "Resource update error: Icon file is invalid\n");
  EXPECT_TRUE(Get("runme") == original_);
}

// A file the splash window could never show is refused as the icon tool
// refuses a bad icon: a product built with it would start without a word of
// what went wrong. What the splash decodes is taken, whatever its name says.
// A build without windows has no splash decoders (and shows no splash): it
// goes by the file's first bytes, so a damaged picture passes there.
TEST_F(Tools, SplashTakesOnlyPicturesTheSplashCanShow) {
#ifdef SITEBOX_EXE_HAS_WINDOWS
  constexpr bool kDecoded = true;
#else
  constexpr bool kDecoded = false;
#endif
  RgbaImage pixels;
  pixels.width = pixels.height = 8;
  pixels.rgba.assign(8 * 8 * 4, 0x7f);
  const std::string png = EncodePng(pixels);
  const struct {
    const char* name;
    std::string bytes;
    bool taken;
  } cases[] = {
      {"x.bmp", "not an image", false},
      {"empty.png", "", false},
      {"header.bmp", "BMnot really", !kDecoded},
      {"cut.png", png.substr(0, 40), !kDecoded},
      {"cut.jpg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11), !kDecoded},
      {"bitmap.bmp", test::BmpPicture(40, 30), true},
      {"named-wrongly.jpg", png, true},
  };
  for (const auto& c : cases) {
    std::filesystem::copy_file(SITEBOX_EXE, target_,
                               std::filesystem::copy_options::overwrite_existing);
    Put(c.name, c.bytes);
    const Result r = Sitebox({"/splash", target_, Path(c.name)});
    if (c.taken) {
      EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
      EXPECT_TRUE(res::LoadDataResourceFrom(target_, "RES_SPLASH") == c.bytes) << c.name;
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << c.name;  // the rebrand build reads it
    EXPECT_EQ(r.err, "Cannot use \"" + Path(c.name) +
                         "\" as the splash picture: it is not a BMP, JPEG or PNG image that the "
                         "splash window can show.\n")
        << c.name;
    EXPECT_TRUE(Get("runme") == original_) << c.name;
  }
}

// Every tool as a command-line program: --help on standard output with 0, a
// command line it cannot take with 2, relative paths from the folder it was
// run in (the process itself works in the program folder), and a missing or
// wrong file said with 1, the target untouched.
TEST_F(Tools, EveryToolAsACommandLineProgram) {
  Put("my.ini", "[INI]\ntitle=relative\n");
  Put("one.ico", MakeIco(1));
  const std::string picture = test::BmpPicture(16, 16);
  Put("splash.bmp", picture);
  std::filesystem::create_directory(Path("folder"));
  std::filesystem::create_directory(Path("elsewhere"));
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  Put("in-the-way", "a file");
  // A product folder of its own for /package, whose out folder must lie
  // outside it.
  std::filesystem::create_directory(Path("product"));
  const std::string product = Path("product/runme");
  std::filesystem::copy_file(SITEBOX_EXE, product);

  struct Case {
    std::vector<std::string> relative;  // run from "elsewhere", patching ../runme
    std::function<bool()> done;
    std::vector<std::vector<std::string>> usageErrors;
    // A command line and the whole of what it says on standard error.
    std::vector<std::pair<std::vector<std::string>, std::string>> failures;
    std::string program = SITEBOX_EXE;
  };
  auto resource = [&](const char* name) {
    return res::LoadDataResourceFrom(target_, name).value_or("");
  };
  const std::string noTarget = "Cannot patch \"" + Path("missing") + "\": there is no such file.\n";
  const std::string fifoTarget = "Cannot patch \"" + Path("fifo") + "\": it is no file.\n";
  auto noFile = [&](const std::string& f) {
    return "Cannot read \"" + Path(f) + "\": there is no such file.\n";
  };
  const std::pair<std::string, Case> cases[] = {
      {"/config",
       {{"/config", "../runme", "../my.ini"},
        [&] { return resource("RES_CONFIG_INI") == "[INI]\ntitle=relative\n"; },
        {{"/config"}, {"/config", target_}},
        {{{"/config", Path("missing"), Path("my.ini")}, noTarget},
         {{"/config", Path("fifo"), Path("my.ini")}, fifoTarget},
         {{"/config", target_, Path("missing.ini")}, noFile("missing.ini")},
         {{"/config", target_, Path("folder")},
          "Cannot read \"" + Path("folder") + "\": it is a folder.\n"},
         // A source that is no regular file is read and refused; no hang.
         {{"/config", target_, Path("fifo")},
          "Cannot open file \"" + Path("fifo") + "\". Invalid argument\n"}}}},
      {"/icon",
       {{"/icon", "../runme", "../one.ico"},
        [&] { return Get("runme") != original_; },
        {{"/icon"}, {"/ICON", "x"}},
        {{{"/icon", Path("missing"), Path("one.ico")}, noTarget},
         {{"/icon", target_, Path("missing.ico")}, noFile("missing.ico")}}}},
      {"/splash",
       {{"/splash", "../runme", "../splash.bmp"},
        [&] { return resource("RES_SPLASH") == picture; },
        {{"/splash", target_}},
        {{{"/splash", Path("fifo"), Path("splash.bmp")}, fifoTarget},
         {{"/splash", target_, Path("missing.bmp")}, noFile("missing.bmp")}}}},
      {"/setup",
       {{"/setup", "../runme", "../my.ini", "../one.ico", "../splash.bmp", "0"},
        [&] {
          return resource("RES_CONFIG_INI") == "[INI]\ntitle=relative\n" &&
                 resource("RES_SPLASH") == picture;
        },
        {{"/setup"}},
        {{{"/setup", Path("missing")}, noTarget}}}},
      {"/keygen",
       {{"/keygen", "keys/author.key"},
        [&] {
          struct stat key {
          }, folder{};
          return stat(Path("elsewhere/keys/author.key").c_str(), &key) == 0 &&
                 stat(Path("elsewhere/keys").c_str(), &folder) == 0 &&
                 (key.st_mode & 0777) == 0600 && (folder.st_mode & 0777) == 0700;
        },
        {{"/keygen"}, {"/keygen", "a", "b"}},
        {{{"/keygen", Path("in-the-way/author.key")},
          "Cannot create the folder \"" + Path("in-the-way") + "\". Not a directory\n"}}}},
      {"/package",
       {{"/package", "--tar-only", "made/out"},
        [&] {
          std::error_code ec;
          for (const auto& e :
               std::filesystem::directory_iterator(Path("elsewhere/made/out"), ec)) {
            if (e.path().string().ends_with("-1.0-amd64.tar.gz")) return true;
          }
          return false;
        },
        {{"/package"}, {"/package", "--bogus", "out"}, {"/package", "a", "b"}},
        {{{"/package", "--tar-only", "--sign=" + Path("missing.key"), Path("out")},
          "Cannot open file \"" + Path("missing.key") + "\". No such file or directory\n"}},
        product}},
      // Only a running product takes a dump; the servers tests import one.
      {"/sql",
       {{},
        nullptr,
        {{"/sql"}, {"/sql", "a", "b", "c"}, {"/sql", Path("my.ini"), "no-dashes"}},
        {{{"/sql", Path("missing.sql")}, noFile("missing.sql")}, {{"/sql", Path("my.ini")}, ""}}}},
  };
  for (const auto& [tool, c] : cases) {
    Result r = Run(c.program, {tool, "--help"});
    EXPECT_EQ(r.exitCode, 0) << tool;
    EXPECT_EQ(r.out.rfind("Usage: sitebox " + tool + " ", 0), 0u) << tool << ": " << r.out;
    EXPECT_EQ(r.err, "") << tool;

    for (const auto& args : c.usageErrors) {
      r = Run(c.program, args);
      EXPECT_EQ(r.exitCode, 2) << tool << " " << args.size();
      EXPECT_EQ(r.out, "") << tool;
      EXPECT_EQ(r.err.rfind("sitebox: ", 0), 0u) << tool << ": " << r.err;
      EXPECT_NE(r.err.find("Usage: sitebox " + tool + " "), std::string::npos) << r.err;
    }
    for (const auto& [args, said] : c.failures) {
      r = Run(c.program, args);
      EXPECT_EQ(r.exitCode, 1) << tool << " " << args.back();
      if (said.empty()) {
        EXPECT_NE(r.err.find("is not running"), std::string::npos) << r.err;
      } else {
        EXPECT_EQ(r.err, said) << tool << " " << args.back();
      }
      EXPECT_TRUE(Get("runme") == original_) << tool << " " << args.back();
    }

    if (c.relative.empty()) continue;
    cwd_ = Path("elsewhere");
    r = Run(c.program, c.relative);
    cwd_.clear();
    EXPECT_EQ(r.exitCode, 0) << tool << ": " << r.err;
    EXPECT_TRUE(c.done()) << tool << " did not take its paths from its working folder";
    std::filesystem::copy_file(SITEBOX_EXE, target_,
                               std::filesystem::copy_options::overwrite_existing);
  }
}

TEST_F(Tools, WaitWhileTheTargetIsHeldOpenOrRunning) {
  Put("my.ini", "[INI]\ntitle=waited\n");
  // Held open by another process (this one).
  int fd = open(target_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  pid_t tool = Start(SITEBOX_EXE, {"/config", target_, Path("my.ini")});
  EXPECT_FALSE(test::WaitFor([&] { return Exited(tool); }, std::chrono::milliseconds(300)));
  // Waiting means not touching: the held file is still the original.
  EXPECT_TRUE(Get("runme") == original_);
  close(fd);
  ASSERT_TRUE(test::WaitFor([&] { return Exited(tool); }));
  EXPECT_EQ(res::LoadDataResourceFrom(target_, "RES_CONFIG_INI"), "[INI]\ntitle=waited\n");

  // A running program: a plain ELF executable of the system, running as the
  // target. The tool waits for it to end and then patches it.
  const std::string sleeper = Path("sleeper");
  std::filesystem::copy_file("/bin/sleep", sleeper);
  pid_t running = Start(sleeper, {"600"}, "sleeper");
  // Until the child has called exec, it is still a copy of this program.
  const std::string exeLink = "/proc/" + std::to_string(running) + "/exe";
  ASSERT_TRUE(test::WaitFor([&] {
    std::error_code ec;
    return std::filesystem::read_symlink(exeLink, ec) == sleeper;
  }));
  const std::string sleeperBytes = Get("sleeper");
  const std::string picture = test::BmpPicture(16, 16);
  Put("splash.bmp", picture);
  tool = Start(SITEBOX_EXE, {"/splash", sleeper, Path("splash.bmp")});
  EXPECT_FALSE(test::WaitFor([&] { return Exited(tool); }, std::chrono::milliseconds(300)));
  EXPECT_TRUE(Get("sleeper") == sleeperBytes) << "the running program was changed";
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  ASSERT_TRUE(test::WaitFor([&] { return Exited(tool); }));
  EXPECT_TRUE(res::LoadDataResourceFrom(sleeper, "RES_SPLASH") == picture);
}

// The program that runs the tool can never be free while it runs: aimed at
// itself, every tool says so at once instead of waiting for ever.
TEST_F(Tools, ThisProgramAsTheTargetIsRefusedAtOnce) {
  Put("my.ini", "[INI]\ntitle=self\n");
  ASSERT_EQ(chmod(target_.c_str(), 0755), 0);
  const std::string refusal = "Cannot patch \"" + target_ +
                              "\": it is the program that runs the tool. Patch a copy of it and "
                              "put the copy in its place.\n";
  for (const std::string mode : {"/config", "/splash", "/setup"}) {
    pid_t tool = Start(target_, {mode, target_, Path("my.ini")});
    ASSERT_TRUE(test::WaitFor([&] { return Exited(tool); })) << mode << " waits for itself";
    EXPECT_EQ(Get("run.err"), refusal) << mode;
  }
  EXPECT_TRUE(Get("runme") == original_);
}

TEST_F(Tools, ReadOnlyTargetIsMadeWritableAndPatched) {
  Put("one.ico", MakeIco(1));
  ASSERT_EQ(chmod(target_.c_str(), 0555), 0);
  ASSERT_EQ(Sitebox({"/icon", target_, Path("one.ico")}).exitCode, 0);
  res::ResourceSet set;
  ASSERT_EQ(res::ReadResources(target_, set), res::ReadStatus::kOk);
  EXPECT_EQ(set.FirstLanguage(res::RT_GROUP_ICON, *ResName::Text("MAINICON")), res::kLangEnglishUs);
  struct stat st {};
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(Tools, SetupAppliesAllThreeAndWithASixthArgumentStartsNothing) {
  Put("my.ini", "[INI]\ntitle=Setup\n");
  Put("one.ico", MakeIco(1));
  const std::string picture = test::BmpPicture(16, 16);
  Put("splash.bmp", picture);
  Result r = Sitebox({"/setup", target_, Path("my.ini"), Path("one.ico"), Path("splash.bmp"), "0"});
  EXPECT_EQ(r.exitCode, 0);
  res::ResourceSet set;
  ASSERT_EQ(res::ReadResources(target_, set), res::ReadStatus::kOk);
  EXPECT_EQ(set.Find(res::RT_RCDATA, *ResName::Text("RES_CONFIG_INI"))->data,
            "[INI]\ntitle=Setup\n");
  EXPECT_TRUE(set.Find(res::RT_RCDATA, *ResName::Text("RES_SPLASH"))->data == picture);
  EXPECT_EQ(set.FirstLanguage(res::RT_GROUP_ICON, *ResName::Text("MAINICON")), res::kLangEnglishUs);
  EXPECT_TRUE(TKel::FindProcessesByPath(target_).empty());
}

// The final start: the target here is a script, which shows that it ran by
// leaving a file. The configuration step is skipped (its file is missing);
// the icon step runs, fails on a target that is no executable of ours, and
// reports that itself; the start follows anyway.
TEST_F(Tools, SetupStartsTheTargetAtTheEnd) {
  const std::string script = Path("app");
  Put("app", "#!/bin/sh\necho started > \"$(dirname \"$0\")/marker\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  Put("one.ico", MakeIco(1));

  Result r = Sitebox({"/setup", script});
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_TRUE(test::WaitFor([&] { return Get("marker") == "started\n"; }));

  std::filesystem::remove(Path("marker"));
  r = Sitebox({"/setup", script, Path("missing.ini"), Path("one.ico")});
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_TRUE(test::WaitFor([&] { return Get("marker") == "started\n"; }));
  EXPECT_NE(r.err.find("BeginUpdateResource failed"), std::string::npos) << r.err;
}

TEST_F(Tools, ResourceListingRefusesWhatIsNotOurs) {
  std::string damaged = original_;
  damaged[damaged.size() - 100] ^= 0x20;
  Put("damaged", damaged);
  Put("cut", original_.substr(0, original_.size() - 1));
  Put("text", "hello");
  std::filesystem::create_directory(Path("folder"));
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{Path("damaged")}, Path("damaged") + ": damaged resource bundle"},
      {{Path("cut")}, Path("cut") + ": not a Sitebox executable"},
      {{Path("text")}, Path("text") + ": not a Sitebox executable"},
      {{"/bin/sh"}, "/bin/sh: not a Sitebox executable"},
      {{Path("missing")}, Path("missing") + ": No such file or directory"},
      {{Path("folder")}, Path("folder") + ": Is a directory"},
      {{Path("fifo")}, Path("fifo") + ": Invalid argument"},
      {{target_, "10", "RES_NONE", "0"}, target_ + ": no resource 10 RES_NONE 0"},
      {{target_, "10", "RES_CD", "1033"}, target_ + ": no resource 10 RES_CD 1033"},
  };
  for (const auto& [args, message] : cases) {
    Result r = Run(kSiteboxRes, args);
    EXPECT_EQ(r.exitCode, 1) << message;
    EXPECT_EQ(r.out, "") << message;
    EXPECT_EQ(r.err, "sitebox-res: " + message + "\n");
  }
  const std::vector<std::vector<std::string>> usage = {
      {},
      {target_, "10"},
      {target_, "ten", "RES_CD", "0"},
      {target_, "10", "RES_CD", "70000"},
      {target_, "10", std::string(100000, 'N'), "0"},
  };
  for (const auto& args : usage) {
    Result r = Run(kSiteboxRes, args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "usage: sitebox-res FILE [TYPE NAME LANG]\n");
  }
}

}  // namespace
}  // namespace sitebox
