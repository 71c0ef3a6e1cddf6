// TfrmMain: the main window, and the place where its parts come together.
//
// It is a TBrowserWindow (toolbar band, address box, page, status bar) that
// adds the product's own controls and assembles these parts:
//   mnuTray    TrayMenu (tray_menu.h): the tray commands as named actions,
//              with the menu model and the GtkMenu made from it; the window
//              connects each action to its mnuTray_*Click handler here;
//   mnuMenu    FavoritesMenu (favorites_menu.h): the favorites drop-down,
//              which follows Favorites.ini; its organize command is
//              btnFavoritesClick, its addresses open in this window;
//   watch_     SystemWatch (system_watch.h): termination signals and the
//              medium with the executable; both lead to QuitApplication;
//   trayIcon_  TTrayIconMan: the icon in an XEmbed tray host, made once
//              Ready; notifier_ (TStatusNotifierItem) instead where a
//              StatusNotifier watcher is on the session bus;
//   colorScheme_  TColorSchemeWatch (color_scheme.h): the windows and pages
//              follow the desktop's light or dark style;
//   printing_  Config.ini's printing without the dialog (page_printer.h);
//   notifications_, permissions_  the site's notifications on the desktop
//              and the answers to its permission requests
//              (site_permissions.h); a click on a notification brings the
//              window forward;
//   updates_   TUpdateOffer (update_offer.h), where Config.ini names an
//              update feed and its key: the bar over the page that offers
//              a newer version; it first looks once the first page has
//              loaded, then on the tray's and the About box's command.
// Its creation (FormCreate) runs the stack's start-up and then the window's
// own part in FinishStartUp: favorites, tray rules, brand mode, toolbar and
// status bar flags, the first page, full screen, the taskbar entry, Ready.
//
// How the desktop's events reach the window:
//   end of session, SIGTERM/SIGINT/SIGHUP  QuitApplication (SystemWatch)
//   the medium with the executable removed  /proc/self/mountinfo changes and
//                                           the executable is gone
//                                           (SystemWatch)
//   a page closing the main window         WebKit's "close"
//   the window's close button              QuitApplication
//   minimised with the tray icon on        hidden into the tray
//   a new tray host or panel               GtkStatusIcon embeds itself
//                                          again; a new
//                                          StatusNotifier watcher: the item
//                                          registers again
//   taskbar button off and on              the window's skip-taskbar hint
//   the product started again              the instance lock's channel:
//                                          the window is shown and raised
//                                          (ShowOnRequest)
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "browser/browser_window.h"
#include "features/favorites_menu.h"
#include "features/outbox_bar.h"
#include "features/page_printer.h"
#include "features/site_permissions.h"
#include "features/update_offer.h"
#include "server_stack.h"
#include "shell/TrayIconMan.h"
#include "shell/color_scheme.h"
#include "shell/desktop_notifications.h"
#include "shell/status_notifier.h"
#include "shell/system_watch.h"
#include "shell/tray_menu.h"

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
  TTrayIconMan* TrayIcon() const { return trayIcon_.get(); }
  TStatusNotifierItem* Notifier() const { return notifier_.get(); }
  TColorSchemeWatch* ColorScheme() const { return colorScheme_.get(); }
  GtkMenu* TrayMenu() const { return mnuTray.Menu(); }
  // The tray commands as named actions ("show", "exit", ...), which every
  // kind of tray icon runs.
  GActionGroup* TrayActions() const { return mnuTray.Actions(); }
  // The tray menu's visible items: captions, "-" for separators.
  std::vector<std::string> VisibleTrayItems() const { return mnuTray.VisibleItems(); }

  // A later start of the product asked for the window (the instance lock's
  // channel): it is shown and raised as a click on the tray icon shows it.
  // `startupId` is that start's desktop start-up id, or empty.
  void ShowOnRequest(const std::string& startupId);

  // The tray menu's commands.
  void mnuTray_ShowClick() { ToggleMainWindow(); }
  void mnuTray_SettingsClick();
  void mnuTray_HelpClick();
  void mnuTray_EmailClick();
  void mnuTray_WebsiteClick();
  void mnuTray_ExitClick() { QuitApplication(); }
  void mnuTray_DownSizeClick();
  void mnuTray_AboutClick();
  void mnuTray_CheckUpdateClick();
  void mnuTray_MailClick();
  // The bar that tells of mail waiting in the outbox; null where the
  // launcher runs no sender.
  TOutboxBar* Outbox() const { return outbox_.get(); }
  // The update bar and its work; null where no feed is configured.
  TUpdateOffer* Updates() const { return updates_.get(); }

 protected:
  void WebBrowser1TitleChange(const std::string& title) override;
  void ScriptClosedWindow() override;
  TBrowserWindow* OpenPopup(WebKitWebView* related) override;
  void PageLoaded() override;

 private:
  void FormCreate();
  // Brand mode's toolbar and tray menu, where Config.ini asks for it.
  void ApplyBrandMode();
  void FinishStartUp();
  void ConnectTrayCommands();
  std::string BuildFavoritesMenu();
  void btnFavoritesClick();
  void btnBrandClick();
  // "连接其他设备…" (forms/office), on the office's serving PC only.
  void OfficeClick();
  // Closes the splash once the first page has loaded and the window is on
  // screen.
  void CloseSplashAfterFirstPage();
  void WatchSystem();
  void RestartWebServer();
  void SetUpUpdates();
  void SetUpMail();

  static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean OnSplashTick(gpointer self);
  // Opens the instance lock's channel and answers what arrives on it.
  void ListenForLaterStarts();
  static gboolean OnChannel(gint fd, GIOCondition, gpointer self);

  ServerStack& stack_;
  StartFn start_;
  forms::TrayMenu mnuTray;
  forms::FavoritesMenu mnuMenu;
  std::optional<SystemWatch> watch_;
  StartOutcome outcome_ = StartOutcome::kOwnWindow;
  bool quitRequested_ = false;
  bool loopRunning_ = false;
  bool fullScreen_ = false;
  bool trayOff_ = false;  // after SetTrayIcon(false) no icon comes back
  std::unique_ptr<TTrayIconMan> trayIcon_;
  // The icon where a StatusNotifier watcher is on the session bus; while a
  // watcher has it, no XEmbed icon is made.
  std::unique_ptr<TStatusNotifierItem> notifier_;
  std::unique_ptr<TColorSchemeWatch> colorScheme_;
  std::unique_ptr<TDesktopNotifications> notifications_;
  SitePermissionsHost permissions_;
  PrintHost printing_;
  std::unique_ptr<TUpdateOffer> updates_;
  std::unique_ptr<TOutboxBar> outbox_;
  bool firstPageLoaded_ = false;

  GtkToolItem* ToolSeparator = nullptr;
  GtkToolItem* btnFavorites = nullptr;
  GtkToolItem* btnBrand = nullptr;
  GtkToolItem* btnOffice = nullptr;
  GtkToolItem* ToolButton2 = nullptr;
  guint trayTimer_ = 0;
  guint splashTimer_ = 0;
  int channel_ = -1;
  guint channelWatch_ = 0;
  bool trayClicksOn_ = true;  // false while a tray command's dialog shows
};

// The launcher's window path on a stack whose servers LaunchServers has
// started (`early` is its result, never a second instance): the main window
// with the rest of the start-up, the main loop, then the shut-down. Returns
// when the process is to end.
void RunMainWindow(ServerStack& stack, const std::optional<StartResult>& early);

}  // namespace sitebox::forms
