#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "KelClass.h"
#include "graphics_probe.h"
#include "gui_loader.h"
#include "modes.h"
#include "server_stack.h"
#include "trace.h"
#include "update_apply.h"
#include "user_data.h"

namespace sitebox::app {

namespace {

// A build without windows (-DSITEBOX_GUI=OFF, as the sanitizer runs use): the
// launcher is the same up to here, and the servers then run until the session
// ends or the user interrupts; then everything stops in order.
void RunWithoutWindows(ServerStack& stack, const std::optional<StartResult>& early) {
  const StartResult result = early ? *early : stack.AwaitServers();
  Trace("stack-started");
  // Without a window the site is as far as it gets once the servers serve:
  // a new version on trial has shown what it can.
  if (result.outcome == StartOutcome::kOwnWindow) product::ConfirmUpdate(TKel::GetExeDir());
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
      if (!result.warning.empty()) ReportUnhandledError(result.warning);
      break;
  }
  stack.CloseSplash();
  if (!stack.QuitRequested()) WaitForEndSignal();
  stack.StopStack();
}

std::optional<std::string> EnvValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The probe's answer and the switches it calls for, set in this process's
// environment before GTK and WebKit start: WebKit reads them when it makes
// its first view, and its web processes inherit them.
void ApplyGraphicsChoice(GraphicsProbe& probe) {
  GraphicsFacts facts;
  // A driver that has not answered in this time is taken for a broken one:
  // the views then start without it rather than wait longer.
  facts.eglWorks = probe.EglWorks(std::chrono::milliseconds(3000));
  facts.nvidia = NvidiaDriverLoaded();
  facts.userDmabuf = EnvValue(kDisableDmabufVar);
  facts.userCompositing = EnvValue(kDisableCompositingVar);
  const GraphicsChoice choice = ChooseGraphics(facts);
  for (const auto& [name, value] : choice.set) TKel::SetEnv(name, value);
  SetGraphicsState(facts, choice);
  Trace("graphics", facts.eglWorks ? "egl" : "no-egl");
  if (!facts.eglWorks) {
    std::fprintf(stderr,
                 "sitebox: no usable EGL display (graphics driver); the pages are drawn without "
                 "hardware acceleration\n");
  }
}

}  // namespace

void RunFirstStart(const std::string& exeFile) {
  // The launcher is this executable again, without arguments, marked as
  // re-launched. Whether it starts is not examined: this process ends anyway.
  TKel::RunProcess(exeFile, "", kRelaunchShowCode);
}

void RunLauncher() {
  Trace("launcher-started");
  // The product is its window: without a display nothing is started at all.
  // (A build without windows has no window to show and runs headless.)
  const bool windows = BuildHasWindows();
  if (windows && !DisplayReachable()) {
    std::fprintf(stderr,
                 "sitebox: no display available (DISPLAY or WAYLAND_DISPLAY); nothing started\n");
    return;
  }
  NoteEndSignals();
  // The graphics probe's child is forked now, while this process still has
  // one thread, and answers while the servers start.
  std::unique_ptr<GraphicsProbe> probe;
  if (windows) {
    const char* backend = std::getenv("GDK_BACKEND");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    probe = std::make_unique<GraphicsProbe>(ChooseGraphicsPlatform(
        backend != nullptr ? backend : "", wayland != nullptr ? wayland : ""));
  }
  ServerStack stack;
  stack.SeedUserData = SeedUserData;
  // The update worker marks the new version's first start; its children
  // must not inherit the mark.
  const char* trial = std::getenv("SITEBOX_UPDATE_TRIAL");
  stack.UpdateTrial = trial != nullptr && std::string(trial) == "1";
  TKel::UnsetEnv("SITEBOX_UPDATE_TRIAL");
  const bool isTrial = stack.UpdateTrial;
  stack.RecoverUpdate = [isTrial](std::string& told) {
    const product::UpdateRecovery r = product::RecoverUpdate(TKel::GetExeDir(), &told);
    Trace("update-recovery", std::to_string(static_cast<int>(r)));
    // The trial runs while its worker holds the staging; any other start
    // then ends, and the worker starts the product when it is done.
    return r != product::UpdateRecovery::kWorkerBusy || isTrial;
  };
  stack.NoteTrialFailure = [](const std::string& reason) {
    product::NoteTrialFailure(TKel::GetExeDir(), reason);
  };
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
  const std::optional<StartResult> early = stack.LaunchServers(windows);
  loader.join();
  Trace("windows-loaded");
  if (early && early->outcome == StartOutcome::kSecondInstance) return;
  if (!windows) {
    RunWithoutWindows(stack, early);
    return;
  }
  if (gui == nullptr) {
    // A start-up that had already failed says why first: its cause (a
    // temporary folder that cannot be written) is often the loader's too.
    if (early && early->outcome == StartOutcome::kError) {
      std::fprintf(stderr, "sitebox: %s\n", early->message.c_str());
    }
    std::fprintf(stderr, "sitebox: cannot load the windows: %s\n", loadError.c_str());
    stack.StopStack();
    return;
  }
  ApplyGraphicsChoice(*probe);
  gui->runMainWindow(stack, early);
}

}  // namespace sitebox::app
