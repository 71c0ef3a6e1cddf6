// The windows module that the launcher loads.
#include "servers_test_support.h"

namespace sitebox::test {
namespace {

#ifdef SITEBOX_LAUNCHER_NEEDS_DISPLAY
// The windows are a module the executable carries. A damaged one must not
// leave servers running without a window to end them from.
TEST_F(ServersTest, WindowsThatCannotLoadStopTheServersAgain) {
  TKel::UpdateDataResource(Exe(), "RES_GUI_WINDOWS", "not a shared object");
  StartLauncher();
  EXPECT_EQ(WaitLauncherEnd(60s), 0);
  EXPECT_NE(ReadText(dir_ + "/launcher.log").find("sitebox: cannot load the windows: "),
            std::string::npos)
      << ReadText(dir_ + "/launcher.log");
  EXPECT_EQ(ServerProcesses(), 0u);
  EXPECT_FALSE(fs::exists(WorkDir())) << WorkDir();
}

#endif

}  // namespace
}  // namespace sitebox::test
