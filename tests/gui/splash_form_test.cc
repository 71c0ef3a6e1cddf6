// The splash window, in its own process and as the GTK window.
#include "gui_test_support.h"
#include "window_geometry.h"

namespace sitebox::forms::gui_test {
namespace {

// The splash process of the real executable: its window is the image's size,
// centred, without frame; "showsplash" "0" shows nothing.
TEST(SplashTest, WindowIsTheImagesSizeCentredAndShowsplashZeroShowsNothing) {
  ASSERT_TRUE(DisplayAvailable());
  const auto dir =
      std::filesystem::temp_directory_path() / ("sitebox-splash-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string on = (dir / "on.ini").string();
  const std::string off = (dir / "off.ini").string();
  std::ofstream(on) << "[INI]\nshowsplash=1\n";
  std::ofstream(off) << "[INI]\nshowsplash=0\n";

  gchar* out = nullptr;
  gint status = 0;
  const std::string offCmd = std::string("timeout 10 ") + SITEBOX_EXE + " splash " + off;
  g_spawn_command_line_sync(offCmd.c_str(), &out, nullptr, &status, nullptr);
  g_free(out);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << "showsplash 0 ends at once";

  GPid pid = 0;
  gchar* argv[] = {const_cast<gchar*>(SITEBOX_EXE), const_cast<gchar*>("splash"),
                   const_cast<gchar*>(on.c_str()), nullptr};
  ASSERT_TRUE(
      g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr));
  std::string geometry;
  PumpUntil([&] {
    gchar* o = nullptr;
    g_spawn_command_line_sync(("sh -c 'xdotool search --onlyvisible --pid " + std::to_string(pid) +
                               " | head -1 | xargs -r xwininfo -id'")
                                  .c_str(),
                              &o, nullptr, nullptr, nullptr);
    geometry = o != nullptr ? o : "";
    g_free(o);
    return geometry.find("Width:") != std::string::npos;
  });
  kill(pid, SIGKILL);
  g_spawn_close_pid(pid);
  std::filesystem::remove_all(dir);
  auto field = [&](const std::string& name) {
    const auto at = geometry.find(name);
    return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + name.size());
  };
  // At a window scale (GDK_SCALE) the picture covers as many of the
  // screen's pixels as GTK's windows give it, centred in the screen's pixels
  // as well.
  const int scale = WindowScaleFromEnv(std::getenv("GDK_SCALE"));
  const GdkRectangle screen = Screen();
  EXPECT_EQ(
      gdk_monitor_get_scale_factor(gdk_display_get_primary_monitor(gdk_display_get_default())),
      scale);
  EXPECT_EQ(field("Width:"), 292 * scale);
  EXPECT_EQ(field("Height:"), 73 * scale);
  EXPECT_EQ(field("Absolute upper-left X:"), (screen.width - 292) * scale / 2);
  EXPECT_EQ(field("Absolute upper-left Y:"), (screen.height - 73) * scale / 2);
}

// The GTK splash, which displays other than X get: the same window.
TEST(SplashTest, TheGtkSplashIsTheSameWindow) {
  ASSERT_TRUE(DisplayAvailable());
  res::ResourceSet resources;
  ASSERT_EQ(res::ReadResources(SITEBOX_EXE, resources), res::ReadStatus::kOk);
  const res::Resource* image = resources.Find(res::RT_RCDATA, *res::ResName::Text("RES_SPLASH"), 0);
  ASSERT_NE(image, nullptr);
  TfrmSplash splash(image->data);
  splash.Show();
  ASSERT_TRUE(splash.Shown());
  GtkWidget* window = GTK_WIDGET(splash.Window());
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(window); }));
  const auto centred = [&] {
    const GdkRectangle f = Frame(splash.Window());
    return f.width == 292 && f.x == Screen().x + (Screen().width - 292) / 2;
  };
  // While the window manager takes the new window in (its frame made, the
  // window reparented), the frame may pass through another place for a
  // moment; the place counts once it still holds after that.
  PumpUntil(centred);
  PumpFor(std::chrono::milliseconds(300));
  PumpUntil(centred);
  const GdkRectangle frame = Frame(splash.Window());
  const GdkRectangle screen = Screen();
  EXPECT_EQ(frame.width, 292);
  EXPECT_EQ(frame.height, 73);
  EXPECT_EQ(frame.x, screen.x + (screen.width - 292) / 2);
  EXPECT_EQ(frame.y, screen.y + (screen.height - 73) / 2);
}

}  // namespace
}  // namespace sitebox::forms::gui_test
