#include <sys/stat.h>
#include <unistd.h>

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
#include "machine_settings.h"
#include "mail_sender.h"
#include "modes.h"
#include "office_start.h"
#include "server_stack.h"
#include "session_bus.h"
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

constexpr const char* kUpdateNoticeVar = "SITEBOX_UPDATE_NOTICE";

std::string DirName(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

bool SameFile(const char* a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a, &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_ino == sb.st_ino &&
         sa.st_dev == sb.st_dev;
}

// Replaces this process with the program at `exe`, started as the launcher
// (the instance lock goes with the image and is taken again), with what the
// user must hear in its environment; returns only when exec fails.
void RestartAsLauncher(const std::string& exe, const std::string& told) {
  TKel::SetEnv(kShowEnvVar, std::to_string(kRelaunchShowCode));
  TKel::SetEnv(kUpdateNoticeVar, told);
  std::string program = exe;
  char* argv[] = {program.data(), nullptr};
  execv(program.c_str(), argv);
  TKel::UnsetEnv(kShowEnvVar);
  TKel::UnsetEnv(kUpdateNoticeVar);
}

// The site's mail (stack/mail_sender.h): what earlier runs left in the
// outbox goes now, and what the site mails goes while the product runs.
// Null where the user's data folder cannot hold an outbox; mail() then says
// false (php.ini names no sendmail).
std::unique_ptr<MailSender> StartMailSender(ServerStack& stack) {
  std::string whyNot;
  const std::string outbox = OutboxFolder(whyNot);
  if (outbox.empty()) return nullptr;
  MailSender::Setup setup;
  setup.outbox = outbox;
  setup.msmtp = stack.BinDir + "/Apache/msmtp";
  setup.caBundle = ChooseCaBundle([](const std::string& f) { return TKel::FileExists(f); });
  setup.settings = [&stack] {
    return EffectiveMailSettings(
        [&stack](std::string_view key) { return stack.ReadConfig(std::string(key)); });
  };
  return std::make_unique<MailSender>(std::move(setup));
}

}  // namespace

namespace {

// The windows module, loaded on a thread of its own (LoadGuiModule is safe
// from any thread). Whatever way the launcher ends, the load has ended first:
// a process must not exit with the loader still running constructors.
class WindowsModule {
 public:
  WindowsModule() = default;
  WindowsModule(const WindowsModule&) = delete;
  WindowsModule& operator=(const WindowsModule&) = delete;
  ~WindowsModule() {
    if (thread_.joinable()) thread_.join();
  }

  void Start() {
    thread_ = std::thread([this] { gui_ = LoadGuiModule(forms::kGuiWindowsResource, error_); });
  }

  // The module once loaded; null when it was not started or could not be
  // loaded, with Error() saying why.
  const forms::GuiModule* Await() {
    if (thread_.joinable()) thread_.join();
    return gui_;
  }
  const std::string& Error() const { return error_; }

 private:
  std::thread thread_;
  const forms::GuiModule* gui_ = nullptr;
  std::string error_;
};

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
  // The windows module loads on a thread of its own from here on, while this
  // one starts the session bus and the servers: its libraries (GTK, WebKitGTK
  // and theirs) take longer to load than all of that, and the browser
  // engine's first process, the longest step to the first page, can start
  // only once they are in. (The servers are started from this thread, since
  // a child's parent-death signal follows the thread that started it.)
  WindowsModule windowsModule;
  if (windows) windowsModule.Start();
  // Where the desktop gave the session no bus, the window's would be
  // started by GLib and outlive a killed launcher; ours ends with it. It
  // starts now and comes up while the servers do. What it starts keeps its
  // runtime files in the work folder, which goes at the end (or, after a
  // kill, at the next start).
  OwnSessionBus bus;
  if (windows && !DesktopSessionBusExists()) {
    bus = StartOwnSessionBus(TKel::GetWorkDir());
    if (bus.pid != 0) TKel::SetEnv("DBUS_SESSION_BUS_ADDRESS", bus.address);
    Trace("own-session-bus", std::to_string(bus.pid));
  }
  ServerStack stack;
  stack.SeedUserData = SeedUserData;
  // The update worker marks the new version's first start; its children
  // must not inherit the mark.
  const char* trial = std::getenv("SITEBOX_UPDATE_TRIAL");
  stack.UpdateTrial = trial != nullptr && std::string(trial) == "1";
  TKel::UnsetEnv("SITEBOX_UPDATE_TRIAL");
  const bool isTrial = stack.UpdateTrial;
  // What an earlier image of this launcher had to tell after taking an
  // update back (below).
  const char* notice = std::getenv(kUpdateNoticeVar);
  const std::string earlierNotice = notice != nullptr ? notice : "";
  TKel::UnsetEnv(kUpdateNoticeVar);
  stack.RecoverUpdate = [isTrial, earlierNotice](std::string& told) {
    // Taken before the recovery: a roll-back moves this very program away.
    const std::string exe = TKel::GetExeFile();
    const product::UpdateRecovery r = product::RecoverUpdate(DirName(exe), &told);
    Trace("update-recovery", std::to_string(static_cast<int>(r)));
    if (r == product::UpdateRecovery::kRolledBack && !SameFile("/proc/self/exe", exe)) {
      // This process is the version that was taken back: the old one
      // starts in its place, as this launcher, and tells the user.
      RestartAsLauncher(exe, told);
    }
    if (told.empty()) told = earlierNotice;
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
  // A PC of an office that has not said which part it plays is asked first,
  // and a client shows another PC's site without servers of its own
  // (app/office_start.cc): both need the windows before anything starts.
  bool graphicsApplied = false;
  // What the windows need before the first of them: the graphics choice,
  // and the launcher's own session bus up. A bus that did not come up would
  // leave the window's calls waiting on nothing; GLib's own then takes its
  // place, as before.
  const auto applyGraphics = [&] {
    ApplyGraphicsChoice(*probe);
    if (bus.pid != 0 && !AwaitSessionBus(bus, std::chrono::seconds(2))) {
      TKel::UnsetEnv("DBUS_SESSION_BUS_ADDRESS");
    }
    graphicsApplied = true;
  };
  const auto awaitGui = [&windowsModule](std::string& error) {
    const forms::GuiModule* gui = windowsModule.Await();
    error = windowsModule.Error();
    return gui;
  };
  if (RunOfficeStart(stack, windows, awaitGui, applyGraphics)) return;
  // The first page waits for both.
  const std::optional<StartResult> early = stack.LaunchServers(windows);
  std::string loadError;
  const forms::GuiModule* gui = windows ? awaitGui(loadError) : nullptr;
  Trace("windows-loaded");
  if (early && early->outcome == StartOutcome::kSecondInstance) {
    if (bus.pid != 0) TKel::KillProcess(bus.pid);
    return;
  }
  // Ends before the stack's shut-down returns the process: a message being
  // sent is finished rather than cut off and sent again at the next start.
  const std::unique_ptr<MailSender> mail = StartMailSender(stack);
  stack.Mail = mail.get();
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
  if (!graphicsApplied) applyGraphics();
  gui->runMainWindow(stack, early);
}

}  // namespace sitebox::app
