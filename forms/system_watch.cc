#include "system_watch.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include "KelClass.h"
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

// The display library ends the process if this returns.
int OnDisplayLost(Display*) {
  Trace("display-lost");
  if (DisplayLostReaction()) DisplayLostReaction()();
  Trace("stopped");
  TKel::KillSelf();
  return 0;
}

}  // namespace

SystemWatch::SystemWatch(Events events, std::string exeFile)
    : events_(std::move(events)), exeFile_(std::move(exeFile)) {
  // The end of the session and the usual termination signals end the
  // program in order, so the servers stop and the work folder goes.
  const int signals[3] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) {
    signalSources_[i] = g_unix_signal_add(
        signals[i],
        +[](gpointer data) -> gboolean {
          static_cast<SystemWatch*>(data)->events_.endRequested();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // A signal that came while the servers started ends the program now.
  if (EndSignalNoted()) events_.endRequested();
  // A changed mount table may mean that the medium holding the program was
  // taken out.
  mountChannel_ = g_io_channel_new_file("/proc/self/mountinfo", "r", nullptr);
  if (mountChannel_ != nullptr) {
    mountWatch_ = g_io_add_watch(
        mountChannel_, static_cast<GIOCondition>(G_IO_PRI | G_IO_ERR),
        +[](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
          // Reading to the end re-arms the notification.
          g_io_channel_seek_position(channel, 0, G_SEEK_SET, nullptr);
          gchar* text = nullptr;
          g_io_channel_read_to_end(channel, &text, nullptr, nullptr);
          g_free(text);
          static_cast<SystemWatch*>(data)->CheckExecutable();
          return G_SOURCE_CONTINUE;
        },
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
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(OnDisplayLost);
}

}  // namespace sitebox::forms
