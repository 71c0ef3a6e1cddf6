// SystemWatch: what ends the program from outside its windows.
//   the end of the session and the usual termination signals
//   (SIGTERM, SIGINT, SIGHUP)                    -> endRequested
//   the medium holding the executable taken out
//   (the mount table changes and the file is gone) -> executableGone
// The owner decides what either means; the main window quits on both (on the
// second once it is Ready). WatchDisplay covers the one end that comes
// without a main loop: the display connection breaking.
#pragma once

#include <glib.h>

#include <functional>
#include <string>

namespace sitebox::forms {

class SystemWatch {
 public:
  struct Events {
    std::function<void()> endRequested;
    std::function<void()> executableGone;
  };
  // A termination signal that came before, while the servers started, is
  // reported at once.
  SystemWatch(Events events, std::string exeFile);
  ~SystemWatch();
  SystemWatch(const SystemWatch&) = delete;
  SystemWatch& operator=(const SystemWatch&) = delete;

  // Reports executableGone when the executable's file no longer exists. The
  // mount table's changes call it; an owner that ignored a report (during
  // its start-up) calls it again when it can act on one.
  void CheckExecutable();

 private:
  Events events_;
  std::string exeFile_;
  guint signalSources_[3] = {0, 0, 0};
  guint mountWatch_ = 0;
  GIOChannel* mountChannel_ = nullptr;
};

// When the display is lost (the session ended under us, the X server died,
// the Wayland compositor went)
// the windows cannot be closed any more, but the servers and the work folder
// can still be dealt with: `onLost` runs, then the process ends. For the
// whole process; a later call replaces `onLost`.
void WatchDisplay(std::function<void()> onLost);

}  // namespace sitebox::forms
