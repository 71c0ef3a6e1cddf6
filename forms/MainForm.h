// TfrmMain: the main window. Its creation runs the stack's start-up and then
// the window's own: favorites, tray rules, brand mode, toolbar and status
// bar flags, the first page, full screen, the taskbar entry, Ready.
//
// How the window messages of the design map here:
//   end of session, SIGTERM/SIGINT/SIGHUP  QuitApplication (GLib's unix signals)
//   the medium with the executable removed  /proc/self/mountinfo changes and
//                                           the executable is gone
//   a page closing the main window         WebKit's "close"
//   minimised with the tray icon on        hidden into the tray
//   TaskbarCreated                         a new tray host: GtkStatusIcon
//                                          embeds itself again
//   taskbar button off and on              the window's skip-taskbar hint
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "TrayIconMan.h"
#include "browser_window.h"
#include "server_stack.h"

namespace sitebox::forms {

class TfrmMain : public TBrowserWindow {
 public:
  using StartFn = std::function<StartResult(ServerStack&)>;
  // Runs the whole start-up. `start` is the stack's start-up; tests give one
  // that serves their own pages.
  explicit TfrmMain(ServerStack& stack, StartFn start = {});
  ~TfrmMain() override;

  // The outcome of the stack's start-up; on kSecondInstance the launcher
  // ends at once, without a window and without StopStack.
  StartOutcome Outcome() const { return outcome_; }
  // Runs the main loop until QuitApplication.
  void Run();
  void QuitApplication();
  bool QuitRequested() const { return quitRequested_; }

  bool Ready = false;
  bool ShowTrayIcon = true;
  bool ShowToolbar = true;
  bool ShowStatusbar = true;
  std::string FavoritesFile;

  std::string HomeURL() const override;
  void ShowMainWindow(bool show);
  void ToggleMainWindow();
  void SetTrayIcon(bool create);
  void EnableTrayIcon(bool enable);
  void EnterFullScreen();
  bool FullScreen() const { return fullScreen_; }
  TTrayIconMan* TrayIcon() const { return TrayIcon_.get(); }
  GtkMenu* TrayMenu() const { return GTK_MENU(mnuTray); }
  GtkMenu* FavoritesMenu() const { return GTK_MENU(mnuMenu); }
  // The tray menu's visible items: captions, "-" for separators.
  std::vector<std::string> VisibleTrayItems() const;

  // The tray menu's commands.
  void mnuTray_ShowClick() { ToggleMainWindow(); }
  void mnuTray_SettingsClick();
  void mnuTray_HelpClick();
  void mnuTray_EmailClick();
  void mnuTray_WebsiteClick();
  void mnuTray_ExitClick() { QuitApplication(); }
  void mnuTray_DownSizeClick();
  void mnuTray_AboutClick();

 protected:
  void WebBrowser1TitleChange(const std::string& title) override;
  void ScriptClosedWindow() override;

 private:
  void FormCreate();
  void FinishStartUp();
  void BuildTrayMenu();
  std::string BuildFavoritesMenu();
  void FillFavoritesMenu();
  void btnFavoritesClick();
  void btnBrandClick();
  void FormActivate();
  void WatchSystem();
  void CheckExecutable();
  void RestartWebServer();

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void OnActive(GObject*, GParamSpec*, gpointer self);

  ServerStack& stack_;
  StartFn start_;
  StartOutcome outcome_ = StartOutcome::kOwnWindow;
  bool quitRequested_ = false;
  bool loopRunning_ = false;
  bool fullScreen_ = false;
  bool trayOff_ = false;  // after SetTrayIcon(false) no icon comes back
  std::string exeFile_;
  std::unique_ptr<TTrayIconMan> TrayIcon_;

  GtkToolItem* ToolSeparator = nullptr;
  GtkToolItem* btnFavorites = nullptr;
  GtkToolItem* btnBrand = nullptr;
  GtkToolItem* ToolButton2 = nullptr;
  GtkWidget* mnuMenu = nullptr;
  GtkWidget* mnuTray = nullptr;
  GtkWidget* mnuTray_Settings = nullptr;
  GtkWidget* mnuTray_DownSize = nullptr;
  GFileMonitor* favoritesMonitor_ = nullptr;
  guint trayTimer_ = 0;
  guint splashTimer_ = 0;
  guint signalSources_[3] = {0, 0, 0};
  guint mountWatch_ = 0;
  GIOChannel* mountChannel_ = nullptr;
};

// The launcher's window path on a stack whose servers LaunchServers has
// started (`early` is its result, never a second instance): the main window
// with the rest of the start-up, the main loop, then the shut-down. Returns
// when the process is to end.
void RunMainWindow(ServerStack& stack, const std::optional<StartResult>& early);

}  // namespace sitebox::forms
