#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "KelClass.h"
#include "config_text.h"
#include "modes.h"
#include "server_stack.h"
#include "trace.h"

#ifdef SITEBOX_GUI_MODULES
#include <thread>

#include "gui_loader.h"
#endif

namespace sitebox::app {

#ifndef SITEBOX_GUI_MODULES
namespace {

// The signals that end the launcher in order: the session ends (SIGTERM,
// SIGHUP) or the user interrupts it (SIGINT). They are blocked from the start
// and taken when the launcher is ready to stop, so that one arriving during
// start-up still leads to a full shut-down.
sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

bool EndSignalPending(const sigset_t& set) {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    if (sigismember(&set, sig) && sigismember(&pending, sig)) return true;
  }
  return false;
}

bool HasDisplay() {
  for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

}  // namespace
#endif

void RunFirstStart(const std::string& exeFile) {
  // The launcher is this executable again, without arguments, marked as
  // re-launched. Whether it starts is not examined: this process ends anyway.
  TKel::RunProcess(exeFile, "", kRelaunchShowCode);
}

#ifdef SITEBOX_GUI_MODULES

void RunLauncher() {
  Trace("launcher-started");
  // The product is its window: without a display nothing is started at all.
  if (!DisplayReachable()) {
    std::fprintf(stderr,
                 "sitebox: no display available (DISPLAY or WAYLAND_DISPLAY); nothing started\n");
    return;
  }
  NoteEndSignals();
  ServerStack stack;
  stack.ProcessMessages = [&stack] {
    if (EndSignalNoted()) stack.RequestQuit();
  };
  // The windows module loads on a thread of its own while this one starts the
  // servers: the first page waits for both. (The servers are started from
  // this thread, since a child's parent-death signal follows the thread that
  // started it.)
  const forms::GuiModule* gui = nullptr;
  std::string loadError;
  std::thread loader([&] { gui = LoadGuiModule(forms::kGuiWindowsResource, loadError); });
  const std::optional<StartResult> early = stack.LaunchServers();
  loader.join();
  Trace("windows-loaded");
  if (early && early->outcome == StartOutcome::kSecondInstance) return;
  if (gui == nullptr) {
    std::fprintf(stderr, "sitebox: cannot load the windows: %s\n", loadError.c_str());
    stack.StopStack();
    return;
  }
  gui->runMainWindow(stack, early);
}

#else

void RunLauncher() {
  Trace("launcher-started");
  const sigset_t ends = EndSignals();
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);

  ServerStack stack;
  stack.ProcessMessages = [&] {
    if (EndSignalPending(ends)) stack.RequestQuit();
  };
  // The splash window needs a display; without one there is nothing to show.
  const StartResult result = stack.Start(HasDisplay());
  switch (result.outcome) {
    case StartOutcome::kSecondInstance:
      return;
    case StartOutcome::kQuit:
      stack.StopStack();
      return;
    case StartOutcome::kError:
      ReportUnhandledError(result.message);
      break;
    case StartOutcome::kOwnWindow:
      break;
  }
  // Without a window the servers run until the session ends or the user
  // interrupts; then everything stops in order.
  stack.CloseSplash();
  if (!stack.QuitRequested()) {
    int sig = 0;
    while (sigwait(&ends, &sig) != 0) {
    }
  }
  stack.StopStack();
}

#endif

}  // namespace sitebox::app
