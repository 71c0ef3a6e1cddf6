#include "MainForm.h"

#include <glib-unix.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "KelClass.h"
#include "browser/BrowserForm.h"
#include "browser/window_commands.h"
#include "config_text.h"
#include "dialogs/AboutForm.h"
#include "dialogs/DownSizeForm.h"
#include "dialogs/MailForm.h"
#include "dialogs/SettingsForm.h"
#include "dialogs/rebrand_command.h"
#include "favorites.h"
#include "features/error_page.h"
#include "features/site_data.h"
#include "gui_dialogs.h"
#include "gui_guard.h"
#include "gui_services.h"
#include "ini.h"
#include "instance_request.h"
#include "mail_sender.h"
#include "office/OfficeForm.h"
#include "office_service.h"
#include "server_config.h"
#include "server_files.h"
#include "shell/app_icon.h"
#include "shell_texts.h"
#include "trace.h"
#include "update_apply.h"

#ifndef SITEBOX_WEBSITE_URL
#define SITEBOX_WEBSITE_URL "https://www.example.com/"
#endif
#ifndef SITEBOX_SUPPORT_EMAIL
#define SITEBOX_SUPPORT_EMAIL "support@example.com"
#endif

namespace sitebox::forms {

namespace {

// A web process learns at its start which sites may show notifications, and
// the main window's view starts the engine's first process as soon as it is
// made, in the window's base: the site's address (known since the stack
// started its servers) is settled before. The window puts its own host in
// this one's place once it is made.
bool SettleFirstWebProcess(ServerStack& stack) {
  static SitePermissionsHost host;
  host = {.ownSite = [&stack] { return LocalUrl(stack.WebPort()); },
          .notifications = nullptr,
          .notificationClicked = {}};
  SetSitePermissionsHost(&host);
  return true;
}

// The product's configured title. The application title follows the page;
// the tray tip and the About box keep this one.
std::string ConfiguredTitle(const ServerStack& stack) {
  return stack.AppTitle.empty() ? std::string(kBuiltinTitle) : stack.AppTitle;
}

// Config.ini's value of `key`, without blanks around it.
std::string ConfigValue(const ServerStack& stack, std::string_view key) {
  return std::string(ini::TrimBlanks(stack.ReadConfig(std::string(key))));
}

// The product's own version, as the About box shows it and the update
// check compares it: Config.ini's, 1.0 when it names none.
std::string ConfiguredVersion(const ServerStack& stack) {
  const std::string version = ConfigValue(stack, kVersionKey);
  return version.empty() ? std::string(kDefaultProductVersion) : version;
}

}  // namespace

TfrmMain::TfrmMain(ServerStack& stack, StartFn start)
    : TBrowserWindow(nullptr, SettleFirstWebProcess(stack)),
      stack_(stack),
      start_(std::move(start)),
      mnuMenu({.organize = [this] { btnFavoritesClick(); },
               .goTo =
                   [this](const std::string& value) {
                     SetAddressText(ResolveFavoriteAddress(value, HomeURL()));
                     GoToAddress();
                   }}) {
  if (!start_) start_ = [](ServerStack& s) { return s.Start(); };
  SetMainWindow(Window());
  permissions_ = {
      .ownSite = [this] { return HomeURL(); }, .notifications = nullptr, .notificationClicked = {}};
  SetSitePermissionsHost(&permissions_);
  // The desktop's light or dark style, from before the first page shows.
  colorScheme_ = std::make_unique<TColorSchemeWatch>();
  FormCreate();
}

TfrmMain::~TfrmMain() {
  // The stack outlives the window and still pumps while it stops.
  stack_.ProcessMessages = [] { ProcessMessages(); };
  stack_.WaitForMessages = nullptr;
  watch_.reset();
  if (trayTimer_ != 0) g_source_remove(trayTimer_);
  if (splashTimer_ != 0) g_source_remove(splashTimer_);
  if (channelWatch_ != 0) g_source_remove(channelWatch_);
  if (channel_ >= 0) close(channel_);
  notifier_.reset();
  trayIcon_.reset();
  TfrmBrowser::CloseAll();
  SetSitePermissionsHost(nullptr);
  SetPrintHost(nullptr);
  updates_.reset();
  notifications_.reset();
  colorScheme_.reset();
  SetMainWindow(nullptr);
}

std::string TfrmMain::HomeURL() const {
  // A client shows the serving PC's site (forms/office/).
  if (!stack_.SiteUrl.empty()) return stack_.SiteUrl;
  return LocalUrl(stack_.WebPort());
}

void TfrmMain::FormCreate() {
  Trace("window-created");
  AllowModalLoops();
  btnFavorites = gtk_menu_tool_button_new(nullptr, nullptr);
  ToolSeparator = gtk_separator_tool_item_new();
  gtk_widget_set_size_request(GTK_WIDGET(ToolSeparator), 8, -1);
  gtk_toolbar_insert(GTK_TOOLBAR(tlbToolbar), ToolSeparator, -1);
  AddToolButton(btnFavorites, "收藏夹", 5);
  btnBrand = AddToolButton(gtk_tool_button_new(nullptr, nullptr), "Rebrand", 5);
  btnOffice = AddToolButton(gtk_tool_button_new(nullptr, nullptr), "连接设备", 4);
  ToolButton2 = AddToolButton(gtk_tool_button_new(nullptr, nullptr), "", 5);
  gtk_widget_set_size_request(GTK_WIDGET(btnFavorites), 64, 52);
  gtk_widget_show_all(tlbToolbar);
  gtk_menu_tool_button_set_menu(GTK_MENU_TOOL_BUTTON(btnFavorites), GTK_WIDGET(mnuMenu.Menu()));
  Commands().Add(window_action::kFavorites, [this] { btnFavoritesClick(); });
  Commands().Add(window_action::kRebrand, [this] { btnBrandClick(); });
  Commands().AttachButton(GTK_TOOL_BUTTON(btnFavorites), window_action::kFavorites);
  Commands().AttachButton(GTK_TOOL_BUTTON(btnBrand), window_action::kRebrand);
  Commands().Add(window_action::kOffice, [this] { OfficeClick(); });
  Commands().AttachButton(GTK_TOOL_BUTTON(btnOffice), window_action::kOffice);
  ConnectTrayCommands();
  WatchSystem();

  // The stack's start-up: the instance lock, the work folder, the servers'
  // files and the servers. Its waits keep this window's events flowing.
  stack_.ProcessMessages = [this] {
    ProcessMessages();
    if (quitRequested_) stack_.RequestQuit();
  };
  stack_.WaitForMessages = [this](std::chrono::milliseconds d) {
    WaitForMessages(d, [this] { return quitRequested_; });
    if (quitRequested_) stack_.RequestQuit();
  };
  // No taskbar entry until the start-up is done.
  gtk_window_set_skip_taskbar_hint(Window(), TRUE);
  // The web server asks every request for this run's key: the window's
  // cookie store takes it while the servers come up.
  BeginPlacingSiteKeyCookie(stack_.WebPort(), stack_.SiteKey);
  StartResult result;
  try {
    result = start_(stack_);
  } catch (const std::exception& e) {
    result = {StartOutcome::kError, e.what()};
  }
  outcome_ = result.outcome;
  Trace("stack-started");
  // From here to the first page the browser engine's web process is coming
  // up (since the view's warm-up load) and asks this process's main loop at
  // each step of its start: the rest of the start-up goes in short pieces
  // with the loop run between them, so that no step of the engine's waits
  // for a whole piece of ours.
  ProcessMessages();
  // The wait may have moved the web server to another port.
  ShowSiteAtHomePort(stack_);
  SetAppTitle(ConfiguredTitle(stack_));
  gtk_window_set_title(Window(), AppTitle().c_str());
  // The spare button is hidden from the start, the office's where this PC
  // serves none.
  gtk_widget_hide(GTK_WIDGET(ToolButton2));
  if (!stack_.Office) {
    gtk_widget_hide(GTK_WIDGET(btnOffice));
    mnuTray.Hide(tray_action::kOffice);
  }
  RelayoutToolbar();
  ProcessMessages();
  switch (outcome_) {
    case StartOutcome::kSecondInstance:
      return;
    case StartOutcome::kQuit:
      QuitApplication();
      return;
    case StartOutcome::kError:
      // The window opens as the product's own (a rebranded copy's toolbar),
      // to own the box; Ready stays false. Without its servers it could
      // show nothing, so the product ends in order once the box is closed.
      ApplyBrandMode();
      FillMonitor(Window(), false);
      gtk_window_set_skip_taskbar_hint(Window(), FALSE);
      gtk_widget_show(window_);
      // Also on standard error, for whoever started the product from a shell.
      std::fprintf(stderr, "sitebox: %s\n", result.message.c_str());
      // No first page will close the splash, and it stays above every
      // window: it goes before the box shows.
      stack_.CloseSplash();
      Trace("splash-closed");
      // When the end was asked for already, the box does not open at all.
      MsgBox(result.message, MB_ICONERROR);
      QuitApplication();
      return;
    case StartOutcome::kOwnWindow:
      FinishStartUp();
      // The site is shown, without its database: the user hears why, once
      // the window is there to own the box.
      if (!result.warning.empty()) {
        std::fprintf(stderr, "sitebox: %s\n", result.warning.c_str());
        if (!stack_.QuitRequested()) MsgBox(result.warning, MB_ICONERROR);
      }
      return;
  }
}

void TfrmMain::ApplyBrandMode() {
  // A rebranded copy keeps only the navigation buttons and the tray
  // items Show/Hide, its separator and About (and 连接其他设备… where it
  // serves an office).
  if (!IsFlagOn(stack_.ReadConfig("brand"))) return;
  for (GtkToolItem* item : {ToolButton2, btnBrand, btnOffice, btnFavorites, ToolSeparator}) {
    gtk_widget_hide(GTK_WIDGET(item));
  }
  RelayoutToolbar();
  for (const TrayMenuItem& item : kTrayMenu) {
    if (!item.action.empty() && !item.keptInBrandMode) mnuTray.Hide(item.action);
  }
}

void TfrmMain::FinishStartUp() {
  // The favorites drop-down, from bin/Favorites.ini when there is one.
  FavoritesFile = BuildFavoritesMenu();
  // The site's notifications show under the product's title and icon; the
  // site is whatever the web server serves now, also after a restart on
  // another port.
  {
    GdkPixbuf* icon = NewAppIcon(48);
    notifications_ = std::make_unique<TDesktopNotifications>(ConfiguredTitle(stack_), icon);
    g_object_unref(icon);
  }
  // A web server restarted on another port later serves pages whose
  // notifications the running web process does not know as the site's own.
  permissions_ = {.ownSite = [this] { return HomeURL(); },
                  .notifications = notifications_.get(),
                  .notificationClicked =
                      [this](const std::string& token) {
                        // The desktop's token lets the window take the focus
                        // where the window manager asks for proof of a click.
                        if (!token.empty()) gtk_window_set_startup_id(Window(), token.c_str());
                        ShowMainWindow(true);
                      }};
  SetSitePermissionsHost(&permissions_);
  // Config.ini's printing without the dialog, for the site's own pages.
  printing_ = {.ownSite = [this] { return HomeURL(); },
               .silent = ReadSilentPrintConfig(stack_.ReadConfig("silentprint"),
                                               stack_.ReadConfig("printer")),
               .mainNotice = [this] { return PrintNotice(); }};
  SetPrintHost(&printing_);
  // Down Size and Server settings write into the program folder: on a
  // read-only medium, and where the folder is not the user's (installed for
  // everyone, an image), they are greyed out rather than fail.
  // A client has no servers to set or components to delete.
  const bool cd = TKel::IsCdromDrive() || TKel::KeepsDataInUserFolder() || stack_.StartsNoServers;
  mnuTray.SetEnabled(tray_action::kDownSize, !cd);
  mnuTray.SetEnabled(tray_action::kSettings, !cd);
  // A page that fails with a server error shows the author the servers'
  // logs from the work folder, where Config.ini is; a shipped product does not.
  {
    gchar* work = g_path_get_dirname(stack_.ConfigFile.c_str());
    SetErrorPageOptions(IsFlagOn(stack_.ReadConfig("brand")), work);
    g_free(work);
  }
  ApplyBrandMode();
  ProcessMessages();

  SetUpUpdates();
  SetUpMail();
  // Config.ini's display flags: the tray icon, the toolbar, the status bar.
  ShowTrayIcon = IsFlagOn(stack_.ReadConfig("trayicon"));
  ShowToolbar = IsFlagOn(stack_.ReadConfig("toolbar"));
  ShowStatusbar = IsFlagOn(stack_.ReadConfig("statusbar"));
  gtk_widget_set_visible(CoolBar1, ShowToolbar);
  gtk_widget_set_visible(StatusBar1, ShowStatusbar);
  // The status bar starts with a lowered bevel and no progress bar; a load
  // shows the bar.
  gtk_widget_hide(ProgressBar1);
  // The window is drawn before the first page is asked for. No script error
  // dialogs need silencing first: WebKit shows none of its own.
  ProcessMessages();
  // The web server serves only requests that carry this run's key.
  PlaceSiteKeyCookie(stack_.WebPort(), stack_.SiteKey);
  // The first page: the site's home.
  btnHomeClick();
  // A product configured for full screen has neither band nor frame.
  if (IsFlagOn(stack_.ReadConfig("fullscreen"))) EnterFullScreen();
  // The taskbar entry, held back during the start-up, comes back and the
  // window comes forward.
  gtk_window_set_skip_taskbar_hint(Window(), FALSE);
  if (!fullScreen_) FillMonitor(Window(), false);
  gtk_widget_show(window_);
  gtk_window_present(Window());
  ProcessMessages();
  // The start-up is done: the tray icon, hiding into the tray and the end
  // when the medium goes away wait for this.
  Ready = true;
  Trace("ready");
  // A medium taken out during the start-up was not acted on then; the
  // mount table will not change again to say so, so it is looked at now.
  if (watch_) watch_->CheckExecutable();
  // The splash goes once the first page is in the window. Not on the
  // window's activation: a window manager that gives new windows no focus,
  // or a Wayland compositor that decides for itself, may never activate it,
  // and the splash would stay over the site until the user clicked.
  CloseSplashAfterFirstPage();
  // From now on a later start of the product shows this window.
  ListenForLaterStarts();
  // The tray icon follows Ready: it is made as soon as a tray host exists.
  SetTrayIcon(ShowTrayIcon);
  trayTimer_ = g_timeout_add(500,
                             Guard<[](gpointer data) -> gboolean {
                               auto* self = static_cast<TfrmMain*>(data);
                               if (self->Ready && self->ShowTrayIcon) self->SetTrayIcon(true);
                               return G_SOURCE_CONTINUE;
                             },
                                   G_SOURCE_CONTINUE>,
                             this);
}

void TfrmMain::Run() {
  if (quitRequested_ || outcome_ == StartOutcome::kSecondInstance) return;
  loopRunning_ = true;
  gtk_main();
  loopRunning_ = false;
}

void TfrmMain::QuitApplication() {
  if (quitRequested_) return;
  quitRequested_ = true;
  Trace("quit");
  stack_.RequestQuit();
  // The dialogs' own loops end as well, and none opens any more; an open
  // tray menu closes.
  EndModalLoops();
  gtk_menu_popdown(mnuTray.Menu());
  if (loopRunning_) gtk_main_quit();
}

// ---- Windows, tray, full screen -------------------------------------------------

void TfrmMain::ShowMainWindow(bool show) {
  if (show) {
    gtk_window_set_skip_taskbar_hint(Window(), FALSE);
    // A window minimised into the tray is still marked minimised: shown
    // first, it would be mapped minimised and at once go back into the tray.
    gtk_window_deiconify(Window());
    gtk_widget_show(window_);
    gtk_window_present(Window());
  } else {
    gtk_widget_hide(window_);
  }
}

void TfrmMain::ToggleMainWindow() {
  ShowMainWindow(!gtk_widget_get_visible(window_));
}

void TfrmMain::ListenForLaterStarts() {
  if (stack_.InstanceName.empty() || channel_ >= 0) return;
  channel_ = TKel::OpenInstanceChannel(stack_.InstanceName);
  // Without a channel a later start ends without a word, as it always did.
  if (channel_ < 0) return;
  channelWatch_ = g_unix_fd_add(channel_, G_IO_IN, Guard<OnChannel, G_SOURCE_CONTINUE>, this);
}

gboolean TfrmMain::OnChannel(gint fd, GIOCondition, gpointer data) {
  auto* self = static_cast<TfrmMain*>(data);
  while (const std::optional<std::string> message = TKel::ReceiveInstanceMessage(fd)) {
    if (const std::optional<std::string> id = ParseShowWindowRequest(*message)) {
      self->ShowOnRequest(*id);
    }
  }
  return G_SOURCE_CONTINUE;
}

void TfrmMain::ShowOnRequest(const std::string& startupId) {
  Trace("show-requested");
  if (!Ready || quitRequested_) return;
  // The start-up id ends the desktop's launch feedback for the start that
  // asked, and its time lets the window manager raise the window although
  // this process had no input lately.
  if (!startupId.empty()) gtk_window_set_startup_id(Window(), startupId.c_str());
  // While a tray command's dialog shows, the tray icon's clicks only bring a
  // visible window forward; a later start does the same.
  if (!trayClicksOn_) {
    if (gtk_widget_get_visible(window_)) gtk_window_present(Window());
    return;
  }
  ShowMainWindow(true);
}

void TfrmMain::SetTrayIcon(bool create) {
  if (create) {
    if (trayOff_) return;
    if (!notifier_ && SessionBusConfigured()) {
      GdkPixbuf* icon = NewAppIcon(48);
      notifier_ = std::make_unique<TStatusNotifierItem>(
          icon, ConfiguredTitle(stack_), mnuTray.Model(), mnuTray.Actions(),
          TStatusNotifierItem::Events{.onClick = [this] { mnuTray.Activate(tray_action::kShow); },
                                      .onHeldBackClick =
                                          [this] {
                                            if (gtk_widget_get_visible(window_))
                                              gtk_window_present(Window());
                                          },
                                      .registeredChanged =
                                          [this](bool registered) {
                                            // One icon: the watcher's host shows the item, so the
                                            // XEmbed one goes; without a watcher it comes back.
                                            if (registered) {
                                              trayIcon_.reset();
                                              Trace("tray-icon", "status-notifier");
                                            } else {
                                              SetTrayIcon(true);
                                            }
                                          }});
      g_object_unref(icon);
    }
    if (notifier_ && notifier_->Registered()) return;
    if (trayIcon_ || !TrayHostExists()) return;
    trayIcon_ = std::make_unique<TTrayIconMan>();
    // The small image of the product's icon, as trays show it.
    GdkPixbuf* icon = NewAppIcon(16);
    trayIcon_->AddIcon(
        icon, ConfiguredTitle(stack_), [this] { mnuTray.Activate(tray_action::kShow); },
        mnuTray.Menu(), Window());
    g_object_unref(icon);
    Trace("tray-icon");
  } else {
    trayOff_ = true;
    notifier_.reset();
    trayIcon_.reset();
  }
}

void TfrmMain::EnableTrayIcon(bool enable) {
  trayClicksOn_ = enable;
  if (trayIcon_) trayIcon_->SetMouseActive(enable);
  if (notifier_) notifier_->SetMouseActive(enable);
}

void TfrmMain::EnterFullScreen() {
  if (fullScreen_) return;
  fullScreen_ = true;
  gtk_widget_hide(CoolBar1);
  gtk_widget_hide(StatusBar1);
  gtk_window_set_decorated(Window(), FALSE);
  FillMonitor(Window(), true);
}

gboolean TfrmMain::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<TfrmMain*>(data);
  // Minimising hides the window into the tray, but only when there is an
  // icon to bring it back with.
  const bool icon = self->trayIcon_ || (self->notifier_ && self->notifier_->Registered());
  if (self->Ready && self->ShowTrayIcon && icon &&
      (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) {
    self->ShowMainWindow(false);
  }
  return FALSE;
}

gboolean TfrmMain::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<TfrmMain*>(data);
  // The office's devices lose the site with the servers: while they use it,
  // the user may keep it serving from the tray until the tray's exit.
  if (self->stack_.Office && AskKeepServing(*self->stack_.Office)) {
    self->ShowTrayIcon = true;
    self->SetTrayIcon(true);
    self->ShowMainWindow(false);
    Trace("office-serving-from-tray");
    return TRUE;
  }
  self->QuitApplication();
  return TRUE;
}

void TfrmMain::CloseSplashAfterFirstPage() {
  if (stack_.SplashPid() == 0 || splashTimer_ != 0) return;
  splashTimer_ = g_timeout_add(1, Guard<OnSplashTick>, this);
}

gboolean TfrmMain::OnSplashTick(gpointer data) {
  auto* self = static_cast<TfrmMain*>(data);
  // Once the splash is gone, by this timer or any other way, the timer has
  // nothing left to do.
  if (self->stack_.SplashPid() == 0) {
    self->splashTimer_ = 0;
    return G_SOURCE_REMOVE;
  }
  if (!self->FirstPageComplete() || webkit_web_view_is_loading(self->WebBrowser1) ||
      !gtk_widget_get_mapped(self->window_)) {
    return G_SOURCE_CONTINUE;
  }
  self->splashTimer_ = 0;
  self->stack_.CloseSplash();
  Trace("splash-closed");
  return G_SOURCE_REMOVE;
}

void TfrmMain::WatchSystem() {
  g_signal_connect(window_, "window-state-event", G_CALLBACK(Guard<OnWindowState>), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK((Guard<OnDeleteEvent, TRUE>)), this);
  watch_.emplace(SystemWatch::Events{.endRequested = [this] { QuitApplication(); },
                                     .executableGone =
                                         [this] {
                                           if (Ready) QuitApplication();
                                         }},
                 TKel::GetExeFile());
}

void TfrmMain::WebBrowser1TitleChange(const std::string& title) {
  // The main window's page names the program in the taskbar; the tray tip
  // keeps the configured title.
  SetAppTitle(title);
  TBrowserWindow::WebBrowser1TitleChange(title);
}

void TfrmMain::ScriptClosedWindow() {
  QuitApplication();
}

TBrowserWindow* TfrmMain::OpenPopup(WebKitWebView* related) {
  // The main window outlives every pop-up (it closes them all as it goes),
  // so they may ask it for the home address whenever Home is clicked.
  return TfrmBrowser::Create(related, [this] { return HomeURL(); });
}

namespace {
// The tray icon's clicks are off while a dialog of a tray command shows, and
// on again when it closes, also when the command ends with an error: an icon
// left deaf would leave the tray's commands unreachable for the rest of the
// run.
class TrayMouseOff {
 public:
  explicit TrayMouseOff(TfrmMain& main) : main_(main) { main_.EnableTrayIcon(false); }
  ~TrayMouseOff() { main_.EnableTrayIcon(true); }
  TrayMouseOff(const TrayMouseOff&) = delete;
  TrayMouseOff& operator=(const TrayMouseOff&) = delete;

 private:
  TfrmMain& main_;
};
}  // namespace

// ---- Menus -----------------------------------------------------------------

void TfrmMain::ConnectTrayCommands() {
  using namespace tray_action;
  const std::pair<std::string_view, void (TfrmMain::*)()> commands[] = {
      {kShow, &TfrmMain::mnuTray_ShowClick},
      {kSettings, &TfrmMain::mnuTray_SettingsClick},
      {kHelp, &TfrmMain::mnuTray_HelpClick},
      {kEmail, &TfrmMain::mnuTray_EmailClick},
      {kWebsite, &TfrmMain::mnuTray_WebsiteClick},
      {kExit, &TfrmMain::mnuTray_ExitClick},
      {kDownSize, &TfrmMain::mnuTray_DownSizeClick},
      {kAbout, &TfrmMain::mnuTray_AboutClick},
      {kCheckUpdate, &TfrmMain::mnuTray_CheckUpdateClick},
      {kOffice, &TfrmMain::OfficeClick},
      {kMail, &TfrmMain::mnuTray_MailClick},
  };
  for (const auto& [action, handler] : commands) {
    mnuTray.OnCommand(action, [this, handler = handler] { (this->*handler)(); });
  }
}

std::string TfrmMain::BuildFavoritesMenu() {
  std::string path = TKel::GetExePath() + "bin/Favorites.ini";
  path = TKel::FileExists(path) ? TKel::ResolvePath(path) : std::string();
  FavoritesFile = path;
  mnuMenu.SetDataFolder(stack_.DataDir);
  mnuMenu.Load(path);
  return path;
}

void TfrmMain::btnFavoritesClick() {
  if (FavoritesFile.empty()) return;
  GFile* file = g_file_new_for_path(FavoritesFile.c_str());
  char* uri = g_file_get_uri(file);
  TKel::ShellOpenUrl(uri);
  g_free(uri);
  g_object_unref(file);
}

void TfrmMain::OfficeClick() {
  if (!stack_.Office) return;
  TrayMouseOff off(*this);
  TfrmOffice dialog(*stack_.Office);
  dialog.ShowModal();
}

void TfrmMain::btnBrandClick() {
  TrayMouseOff off(*this);
  BuildRebrandedProduct(*this, stack_);
}

// ---- Tray commands ------------------------------------------------------------

void TfrmMain::mnuTray_HelpClick() {
  const std::string helpFile = TKel::GetExePath() + "www/help/index.php";
  SetAddressText(TKel::FileExists(helpFile) ? HomeURL() + "/help"
                                            : std::string(SITEBOX_WEBSITE_URL));
  ShowMainWindow(true);
  GoToAddress();
}

void TfrmMain::mnuTray_EmailClick() {
  TKel::ShellOpenUrl(std::string("mailto:") + SITEBOX_SUPPORT_EMAIL);
}

void TfrmMain::mnuTray_WebsiteClick() {
  ShowMainWindow(true);
  SetAddressText(SITEBOX_WEBSITE_URL);
  GoToAddress();
}

void TfrmMain::mnuTray_DownSizeClick() {
  TrayMouseOff off(*this);
  TfrmDownSize dialog;
  if (dialog.ShowModal()) {
    // The worker deletes nothing while this process runs; it waits for the
    // shut-down below, which stops the servers that hold the files.
    TKel::RunProcess(TKel::GetExeFile(), DownSizeParams(dialog.Ticked()), SW_SHOWNORMAL);
    ProcessMessages();
    QuitApplication();
  }
}

void TfrmMain::mnuTray_AboutClick() {
  std::function<void()> check;
  if (updates_) check = [this] { mnuTray_CheckUpdateClick(); };
  TrayMouseOff off(*this);
  // The folder of PHP's error log and the jobs' log, in the user's data.
  const std::string log = PhpErrorLogFile();
  const std::string logFolder = log.empty() ? log : log.substr(0, log.rfind('/'));
  TfrmAbout about(ConfiguredTitle(stack_), ConfiguredVersion(stack_), "2010", check, logFolder);
  about.ShowModal();
}

void TfrmMain::mnuTray_CheckUpdateClick() {
  if (!updates_) return;
  // The answer shows in the window's bar.
  ShowMainWindow(true);
  updates_->CheckNow();
}

// ---- Updates ----------------------------------------------------------------

void TfrmMain::SetUpUpdates() {
  const std::string feed = ConfigValue(stack_, kUpdateFeedKey);
  const std::string key = ConfigValue(stack_, kUpdateKeyKey);
  // Without both there is nothing to check against: no command, no bar.
  if (feed.empty() || key.empty()) {
    mnuTray.Hide(tray_action::kCheckUpdate);
    return;
  }
  const std::string exe = UpdateProgramFile();
  const std::string siteData = TKel::GetSiteDataDir();
  UpdateSettings settings{
      .feedUrl = feed,
      .publicKey = key,
      .version = ConfiguredVersion(stack_),
      .programDir = exe.substr(0, exe.rfind('/')),
      .exeFile = exe,
      .stampFile = siteData.empty() ? std::string() : siteData + "/update-check"};
  UpdateEvents events{.notify =
                          [this](const std::string& title, const std::string& body) {
                            if (!notifications_) return;
                            notifications_->Show(title, body,
                                                 {.clicked =
                                                      [this](const std::string& token) {
                                                        if (!token.empty()) {
                                                          gtk_window_set_startup_id(Window(),
                                                                                    token.c_str());
                                                        }
                                                        ShowMainWindow(true);
                                                      },
                                                  .closed = {}});
                          },
                      .handOver =
                          [this](const std::string& program, const std::string& params) {
                            // The worker changes nothing while this process runs: it waits
                            // for the shut-down below, which stops the servers.
                            if (TKel::RunProcess(program, params, SW_SHOWNORMAL) == 0) {
                              return false;
                            }
                            ProcessMessages();
                            QuitApplication();
                            return true;
                          }};
  updates_ = std::make_unique<TUpdateOffer>(std::move(settings), std::move(events));
  // Over the page, below the find bar and the print notice.
  gtk_box_pack_start(GTK_BOX(body), updates_->Bar(), FALSE, FALSE, 0);
  int position = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(body));
  position = g_list_index(children, PrintNotice()) + 1;
  g_list_free(children);
  gtk_box_reorder_child(GTK_BOX(body), updates_->Bar(), position);
}

// ---- Mail -------------------------------------------------------------------

void TfrmMain::SetUpMail() {
  if (stack_.Mail == nullptr) {
    mnuTray.Hide(tray_action::kMail);
    return;
  }
  outbox_ = std::make_unique<TOutboxBar>(*stack_.Mail, [this] { mnuTray_MailClick(); });
  // Over the page, with the other bars.
  gtk_box_pack_start(GTK_BOX(body), outbox_->Bar(), FALSE, FALSE, 0);
  GList* children = gtk_container_get_children(GTK_CONTAINER(body));
  const int position = g_list_index(children, PrintNotice()) + 1;
  g_list_free(children);
  gtk_box_reorder_child(GTK_BOX(body), outbox_->Bar(), position);
}

void TfrmMain::mnuTray_MailClick() {
  if (stack_.Mail == nullptr) return;
  std::optional<MailSettings> chosen;
  std::string password;
  {
    TrayMouseOff off(*this);
    TfrmMail dialog(
        EffectiveMailSettings([this](std::string_view key) { return ConfigValue(stack_, key); }));
    chosen = dialog.ShowModal();
    password = dialog.Password();
  }
  if (!chosen) return;
  SaveUserMailSettings(*chosen);
  if (!password.empty() && !chosen->user.empty()) {
    const std::string why = StoreMailPassword(*chosen, password);
    if (!why.empty()) MsgBox("密码未能保存到桌面的钥匙环：" + why, MB_OK | MB_ICONWARNING);
  }
  // What waits goes now, with the new settings.
  stack_.Mail->SendNow();
}

void TfrmMain::PageLoaded() {
  if (firstPageLoaded_) return;
  firstPageLoaded_ = true;
  // A new version on trial (the launcher found SITEBOX_UPDATE_TRIAL=1) has
  // shown its first page: the update worker keeps it.
  if (stack_.UpdateTrial) {
    const std::string exe = UpdateProgramFile();
    try {
      product::ConfirmUpdate(exe.substr(0, exe.rfind('/')));
      Trace("update-confirmed");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "sitebox: %s\n", e.what());
    }
  }
  // Off the start-up's path: the first page is there.
  if (updates_) updates_->CheckIfDue();
#ifdef __GLIBC__
  // The start-up's passing allocations (the executable's resources read
  // whole, the windows module's bytes, the engine's and GTK's set-up) leave
  // freed memory inside the heap, which glibc keeps for reuse rather than
  // give back: the window would carry some 10 MiB of it for its whole run.
  // It goes back to the system once, now that the first page is in.
  malloc_trim(0);
#endif
}

void TfrmMain::mnuTray_SettingsClick() {
  bool changed = false;
  {
    TrayMouseOff off(*this);
    TfrmSettings settings(stack_);
    changed = settings.ShowModal();
  }
  if (changed && MsgBox("服务器设置已保存。是否立即用新的设置重新启动网页服务器？",
                        MB_YESNO | MB_ICONQUESTION) == IDYES) {
    RestartWebServer();
  }
}

void TfrmMain::RestartWebServer() {
  // The new ip and port reach the web server only through a new start of it;
  // Config.ini is rewritten at the next launch, so this run is where they
  // count.
  SetBusy(true);
  try {
    stack_.RestartWebServer();
    ShowSiteAtHomePort(stack_);
    // The key's cookie is named after the port, which may have changed.
    PlaceSiteKeyCookie(stack_.WebPort(), stack_.SiteKey);
  } catch (...) {
    SetBusy(false);
    throw;
  }
  SetBusy(false);
  btnHomeClick();
}

// ---- The launcher's window path -----------------------------------------------

void RunMainWindow(ServerStack& stack, const std::optional<StartResult>& early) {
  if (!DisplayAvailable()) {
    // The display answered a moment ago; without it there is no window.
    std::fprintf(stderr, "sitebox: the display cannot be used; stopping\n");
    stack.StopStack();
    return;
  }
  WatchDisplay([&stack] {
    // Nothing may touch the display any more, not even to keep the windows
    // answering while the servers stop.
    stack.ProcessMessages = nullptr;
    stack.StopStack();
  });
  TfrmMain::StartFn rest = [](ServerStack& s) { return s.AwaitServers(); };
  if (early) rest = [result = *early](ServerStack&) { return result; };
  // Before the first view: WebKit chooses its renderer with it.
  ChooseScreenGraphics();
  // Before the first view: the web context is made with it.
  ShowSiteAtHomePort(stack);
  std::unique_ptr<TfrmMain> main;
  main = std::make_unique<TfrmMain>(stack, rest);
  if (main->Outcome() == StartOutcome::kSecondInstance) return;
  main->Run();
  // The shut-down: the tray icon goes first, then the windows and WebKit's
  // processes, then the servers and the work folder.
  main->SetTrayIcon(false);
  ProcessMessages();
  main.reset();
  EndSiteWebContext(std::chrono::seconds(5));
  stack.StopStack();
  Trace("stopped");
}

}  // namespace sitebox::forms
