#include "system_watch.h"

#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <string_view>

#include "KelClass.h"
#include "gui_guard.h"
#include "server_stack.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

// The display library's handler takes no context, so the one reaction to a
// lost display is kept here.
std::function<void()>& DisplayLostReaction() {
  static std::function<void()> reaction;
  return reaction;
}

// The display library ends the process if this returns. No error box can
// show without a display, so an error of the reaction goes to standard
// error only, and the process still ends.
int OnDisplayLost(Display*) noexcept {
  Trace("display-lost");
  try {
    if (DisplayLostReaction()) DisplayLostReaction()();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sitebox: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "sitebox: Unknown error\n");
  }
  Trace("stopped");
  TKel::KillSelf();
  return 0;
}

#ifdef GDK_WINDOWING_WAYLAND
// GDK's Wayland backend ends the process at once (_exit, or an abort) when
// the compositor goes: no handler of ours would run. Two ways in come first.
// The connection is watched at a higher priority than GDK's own events, so
// its hang-up is seen before GDK reads from it; and should GDK meet the
// broken connection first (flushing a request, say), its report of that is
// the last thing it does before it ends the process, so it is caught there.
void WatchWaylandDisplay(GdkDisplay* display) {
  const int fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
  GSource* source = g_unix_fd_source_new(fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR));
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(source, G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer) -> gboolean {
                          OnDisplayLost(nullptr);
                          return G_SOURCE_REMOVE;
                        }),
                        nullptr, nullptr);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  g_log_set_handler(
      "Gdk",
      static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING |
                                  G_LOG_LEVEL_MESSAGE | G_LOG_FLAG_FATAL),
      +[](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
        const std::string_view m = message != nullptr ? message : "";
        for (std::string_view lost :
             {"Error reading events from display", "Error flushing display",
              "dispatching to Wayland display", "Lost connection to Wayland compositor"}) {
          if (m.find(lost) != std::string_view::npos) OnDisplayLost(nullptr);
        }
        g_log_default_handler(domain, level, message, nullptr);
      },
      nullptr);
}
#endif

}  // namespace

SystemWatch::SystemWatch(Events events, std::string exeFile)
    : events_(std::move(events)), exeFile_(std::move(exeFile)) {
  // The end of the session and the usual termination signals end the
  // program in order, so the servers stop and the work folder goes.
  const int signals[3] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) {
    signalSources_[i] = g_unix_signal_add(signals[i],
                                          Guard<[](gpointer data) -> gboolean {
                                            static_cast<SystemWatch*>(data)->events_.endRequested();
                                            return G_SOURCE_CONTINUE;
                                          },
                                                G_SOURCE_CONTINUE>,
                                          this);
  }
  // A signal that came while the servers started ends the program now.
  if (EndSignalNoted()) events_.endRequested();
  // A changed mount table may mean that the medium holding the program was
  // taken out.
  mountChannel_ = g_io_channel_new_file("/proc/self/mountinfo", "r", nullptr);
  if (mountChannel_ != nullptr) {
    mountWatch_ =
        g_io_add_watch(mountChannel_, static_cast<GIOCondition>(G_IO_PRI | G_IO_ERR),
                       Guard<[](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
                         // Reading to the end re-arms the notification.
                         g_io_channel_seek_position(channel, 0, G_SEEK_SET, nullptr);
                         gchar* text = nullptr;
                         g_io_channel_read_to_end(channel, &text, nullptr, nullptr);
                         g_free(text);
                         static_cast<SystemWatch*>(data)->CheckExecutable();
                         return G_SOURCE_CONTINUE;
                       },
                             G_SOURCE_CONTINUE>,
                       this);
  }
}

SystemWatch::~SystemWatch() {
  for (guint& id : signalSources_) {
    if (id != 0) g_source_remove(id);
  }
  if (mountWatch_ != 0) g_source_remove(mountWatch_);
  if (mountChannel_ != nullptr) g_io_channel_unref(mountChannel_);
  // GLib gives a signal back to its default action when its last source
  // goes, and the default action of these ends the process on the spot. The
  // shut-down that follows (servers, work folder) must not be cut short by
  // a second signal of the session's end: it is noted again instead.
  NoteEndSignals();
}

void SystemWatch::CheckExecutable() {
  if (!exeFile_.empty() && !TKel::FileExists(exeFile_)) events_.executableGone();
}

void WatchDisplay(std::function<void()> onLost) {
  DisplayLostReaction() = std::move(onLost);
  GdkDisplay* display = gdk_display_get_default();
  if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(OnDisplayLost);
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) WatchWaylandDisplay(display);
#endif
}

}  // namespace sitebox::forms
