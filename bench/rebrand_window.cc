// Drives one complete Rebrand command in the real main window and reports
// how long the build took and how long the window went without a frame.
//   sitebox_rebrand_window PROGRAM_EXE OUTPUT_DIR
// PROGRAM_EXE stands for the running executable (its folder is the program
// folder). Prints "build_ms N" and "longest_frame_gap_ms N" on standard output.
// Run it on a display; bench/rebrand_bench.py runs it on a virtual desktop.
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "browser/MainForm.h"
#include "config_text.h"
#include "dialogs/rebrand_command.h"
#include "features/site_data.h"
#include "gui_dialogs.h"
#include "gui_services.h"
#include "shell_texts.h"
#include "window_support.h"

using namespace sitebox;
using namespace sitebox::forms;
using namespace sitebox::window_support;

namespace {

using Clock = std::chrono::steady_clock;

// The gaps are counted from the click, as if a frame had been shown then,
// to the command's end: a build that keeps the window from painting
// throughout has no tick at all while it runs, and its one gap is the whole
// build. Frame times and g_get_monotonic_time() share one clock.
struct Frames {
  bool counting = false;
  gint64 last = 0;  // the latest frame, or the click before the first
  gint64 longest = 0;
  void Gap(gint64 now) {
    // A frame's time may lie a little before the click that came first.
    if (now <= last) return;
    if (now - last > longest) longest = now - last;
    last = now;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sitebox_rebrand_window PROGRAM_EXE OUTPUT_DIR\n");
    return 2;
  }
  if (!DisplayAvailable()) return 1;
  const std::string exe = argv[1], output = argv[2];
  const std::string work = g_dir_make_tmp("sitebox-bench-XXXXXX", nullptr);
  // The run's work folder (where the build writes CD.ico and WebKit its
  // cache) goes into this private folder, which is removed at the end.
  g_setenv("TMPDIR", work.c_str(), TRUE);
  const std::string brand = work + "/Brand.ini";
  WriteDefaultBrandIni(brand);

  {
    ServerStack stack;
    stack.BrandFile = brand;
    SetRebrandProgramForTesting(exe);
    TfrmMain main(stack, [](ServerStack& s) {
      s.AppTitle = "Bench";
      s.SetWebPortForTesting(9);  // nothing answers there; the window shows its error page
      return StartResult{};
    });

    // A tick callback asks for a frame at every frame, so the gaps between
    // ticks are the times the window could not paint.
    Frames frames;
    gtk_widget_add_tick_callback(
        GTK_WIDGET(main.Window()),
        +[](GtkWidget*, GdkFrameClock* clock, gpointer data) -> gboolean {
          auto* f = static_cast<Frames*>(data);
          const gint64 now = gdk_frame_clock_get_frame_time(clock);
          if (f->counting) f->Gap(now);
          return G_SOURCE_CONTINUE;
        },
        &frames, nullptr);
    PumpFor(std::chrono::milliseconds(500));

    Clock::time_point start;
    OnWindow("Rebrand", [&](GtkWidget* dialog) {
      gtk_entry_set_text(GTK_ENTRY(Named(dialog, "edtOutputDir")), output.c_str());
      frames.counting = true;
      frames.last = g_get_monotonic_time();
      start = Clock::now();
      gtk_button_clicked(GTK_BUTTON(Named(dialog, "btnOK")));
    });
    SetNextMsgBoxAnswer(IDOK);
    // The Rebrand button's command, as its click runs it.
    BuildRebrandedProduct(main, stack);
    const auto took = Clock::now() - start;
    // From the last frame to the end.
    frames.Gap(g_get_monotonic_time());
    frames.counting = false;
    std::printf("build_ms %.1f\n", std::chrono::duration<double, std::milli>(took).count());
    std::printf("longest_frame_gap_ms %.1f\n", frames.longest / 1000.0);
    std::printf("error %s\n", LastMsgBoxText().empty() ? "none" : LastMsgBoxText().c_str());
  }
  EndSiteWebContext(std::chrono::seconds(5));
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return 0;
}
