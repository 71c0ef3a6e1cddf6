// A folder written by the Rebrand build, run as its users run it.
#include "servers_test_support.h"

namespace sitebox::test {
namespace {

TEST_F(ServersTest, ARebrandedCopyRunsFromAReadOnlyMedium) {
  // The author's product id goes with the copy: it finds the users' data.
  SetConfig(ConfigIni(std::to_string(webPort_)) + "\nappid=com.example.shop");
  const std::string output = BuildRebranded();
  const std::string medium = dir_ + "/medium";
  if (const std::string why = MountReadOnlyMedium(output); !why.empty()) GTEST_SKIP() << why;
  prog_ = medium;
  exeName_ = "runme";
  StartLauncher();
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(Key("Config.ini", "INI", "title"), "Rebranded shop");
  EXPECT_EQ(Key("Config.ini", "INI", "brand"), "1");
  EXPECT_EQ(Key("Config.ini", "INI", "appid"), "com.example.shop");
  EXPECT_TRUE(fs::exists(Work("bin/Apache/Apache")));
  EXPECT_EQ(Sign("written-by-a-rebranded-copy").status, 200);
  StopAndExpectNothingLeft();
}

#ifdef SITEBOX_LAUNCHER_NEEDS_DISPLAY
// xprop draws icons as text pictures unless told the property's format.
constexpr const char* kIconAsNumbers = " -notype -f _NET_WM_ICON 32c _NET_WM_ICON";

// The 48-pixel, 32-bit image of an .ico file as ARGB values, top row first.
std::vector<std::uint32_t> Argb48(const std::string& icoFile) {
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(icoFile[at]) |
                                      static_cast<unsigned char>(icoFile[at + 1]) << 8 |
                                      static_cast<unsigned char>(icoFile[at + 2]) << 16 |
                                      static_cast<unsigned char>(icoFile[at + 3]) << 24);
  };
  const std::size_t count = static_cast<unsigned char>(icoFile[4]);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    if (static_cast<unsigned char>(icoFile[e]) != 48 || icoFile[e + 6] != 32) continue;
    const std::size_t dib = u32(e + 12);
    std::vector<std::uint32_t> out(48 * 48);
    for (std::size_t y = 0; y < 48; ++y) {
      for (std::size_t x = 0; x < 48; ++x) {
        // Rows are stored bottom-up, pixels as B, G, R, A.
        const std::uint32_t bgra = u32(dib + 40 + ((47 - y) * 48 + x) * 4);
        out[y * 48 + x] = bgra;  // little-endian BGRA reads as 0xAARRGGBB
      }
    }
    return out;
  }
  return {};
}

// The rebranded copy's window: the icon patched into runme (the built-in CD
// icon, as no icon was chosen), brand mode, the configured title.
TEST_F(ServersTest, ARebrandedCopysWindowShowsTheCdIcon) {
  const std::vector<std::uint32_t> want = Argb48(*res::LoadDataResourceFrom(Exe(), "RES_CD"));
  ASSERT_EQ(want.size(), 48u * 48u);
  const std::string output = BuildRebranded();
  prog_ = output;
  exeName_ = "runme";
  setenv("SITEBOX_TRACE", "1", 1);
  StartLauncher();
  unsetenv("SITEBOX_TRACE");
  ASSERT_TRUE(WaitServing()) << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(Key("Config.ini", "INI", "title"), "Rebranded shop");
  EXPECT_EQ(Key("Config.ini", "INI", "brand"), "1");
  std::string window;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (ReadText(dir_ + "/launcher.log").find(" ready") == std::string::npos) return false;
        std::istringstream ids(test::Output("xdotool search --onlyvisible --pid " +
                                            std::to_string(launcher_) + " 2>/dev/null"));
        std::string id;
        while (ids >> id) {
          if (test::Output("xprop -id " + id + kIconAsNumbers).find("= 48, 48") !=
              std::string::npos) {
            window = id;
          }
        }
        return !window.empty();
      },
      30s))
      << ReadText(dir_ + "/launcher.log");
  if (const char* shot = std::getenv("SITEBOX_SCREENSHOT")) {
    Sh("sleep 2; import -window root '" + std::string(shot) + "'");
  }
  // _NET_WM_ICON: width, height, then ARGB values, each icon in turn.
  std::string icon = test::Output("xprop -id " + window + kIconAsNumbers);
  icon = icon.substr(icon.find("= 48, 48,") + 9);
  std::vector<std::uint32_t> got;
  std::istringstream values(icon);
  std::string v;
  while (got.size() < want.size() && std::getline(values, v, ',')) {
    got.push_back(static_cast<std::uint32_t>(std::stoul(v)));
  }
  ASSERT_EQ(got.size(), want.size());
  int compared = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if ((want[i] >> 24) != 0xff) continue;  // edges blend with alpha; compare the opaque
    ++compared;
    EXPECT_EQ(got[i], want[i]) << "pixel " << i % 48 << "," << i / 48;
    if (got[i] != want[i]) break;
  }
  EXPECT_GT(compared, 1000);
  StopAndExpectNothingLeft();
}

#endif

}  // namespace
}  // namespace sitebox::test
