#include "MainForm.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <optional>

#include "AboutForm.h"
#include "BrowserForm.h"
#include "KelClass.h"
#include "SettingsForm.h"
#include "config_text.h"
#include "error_page.h"
#include "favorites.h"
#include "gui_services.h"
#include "server_config.h"
#include "shell_texts.h"
#include "trace.h"

#ifndef SITEBOX_WEBSITE_URL
#define SITEBOX_WEBSITE_URL "https://www.example.com/"
#endif
#ifndef SITEBOX_SUPPORT_EMAIL
#define SITEBOX_SUPPORT_EMAIL "support@example.com"
#endif

namespace sitebox::forms {

namespace {

// The stack of the running launcher, for the end that comes without a main
// loop: the display connection breaking.
ServerStack* g_runningStack = nullptr;

// The display is gone (the session ended under us, the X server died). The
// windows cannot be closed any more, but the servers and the work folder can
// still be dealt with; the display library ends the process if we return.
int OnDisplayLost(Display*) {
  Trace("display-lost");
  if (g_runningStack != nullptr) g_runningStack->StopStack();
  Trace("stopped");
  TKel::KillSelf();
  return 0;
}

GtkWidget* AddMenuItem(GtkWidget* menu, const std::string& caption, GCallback handler,
                       gpointer data) {
  GtkWidget* item = IsSeparatorCaption(caption)
                        ? gtk_separator_menu_item_new()
                        : gtk_menu_item_new_with_mnemonic(MnemonicCaption(caption).c_str());
  if (handler != nullptr) g_signal_connect_swapped(item, "activate", handler, data);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show(item);
  return item;
}

void MakeDefaultItem(GtkWidget* item) {
  // The default item is shown in bold.
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);
}

}  // namespace

TfrmMain::TfrmMain(ServerStack& stack, StartFn start)
    : TBrowserWindow(nullptr, true), stack_(stack), start_(std::move(start)) {
  if (!start_) start_ = [](ServerStack& s) { return s.Start(); };
  SetMainWindow(Window());
  FormCreate();
}

TfrmMain::~TfrmMain() {
  for (guint& id : signalSources_) {
    if (id != 0) g_source_remove(id);
  }
  if (trayTimer_ != 0) g_source_remove(trayTimer_);
  if (splashTimer_ != 0) g_source_remove(splashTimer_);
  if (mountWatch_ != 0) g_source_remove(mountWatch_);
  if (mountChannel_ != nullptr) g_io_channel_unref(mountChannel_);
  if (favoritesMonitor_ != nullptr) g_object_unref(favoritesMonitor_);
  TrayIcon_.reset();
  TfrmBrowser::CloseAll();
  if (mnuTray != nullptr) gtk_widget_destroy(mnuTray);
  SetMainWindow(nullptr);
}

std::string TfrmMain::HomeURL() const {
  return LocalUrl(stack_.ApachePort);
}

void TfrmMain::FormCreate() {
  Trace("window-created");
  exeFile_ = TKel::GetExeFile();
  btnFavorites = gtk_menu_tool_button_new(nullptr, nullptr);
  ToolSeparator = gtk_separator_tool_item_new();
  gtk_widget_set_size_request(GTK_WIDGET(ToolSeparator), 8, -1);
  gtk_toolbar_insert(GTK_TOOLBAR(tlbToolbar), ToolSeparator, -1);
  AddToolButton(btnFavorites, "收藏夹", 5);
  btnBrand = AddToolButton(gtk_tool_button_new(nullptr, nullptr), "Rebrand", 5);
  ToolButton2 = AddToolButton(gtk_tool_button_new(nullptr, nullptr), "", 5);
  gtk_widget_set_size_request(GTK_WIDGET(btnFavorites), 64, 52);
  gtk_widget_show_all(tlbToolbar);
  mnuMenu = gtk_menu_new();
  gtk_menu_tool_button_set_menu(GTK_MENU_TOOL_BUTTON(btnFavorites), mnuMenu);
  g_signal_connect_swapped(btnFavorites, "clicked",
                           G_CALLBACK(+[](TfrmMain* w) { w->btnFavoritesClick(); }), this);
  g_signal_connect_swapped(btnBrand, "clicked",
                           G_CALLBACK(+[](TfrmMain* w) { w->btnBrandClick(); }), this);
  BuildTrayMenu();
  WatchSystem();

  // Step 1 to 14: the stack. Its waits keep this window's events flowing.
  stack_.ProcessMessages = [this] {
    ProcessMessages();
    if (quitRequested_) stack_.RequestQuit();
  };
  // No taskbar entry until the start-up is done.
  gtk_window_set_skip_taskbar_hint(Window(), TRUE);
  StartResult result;
  try {
    result = start_(stack_);
  } catch (const std::exception& e) {
    result = {StartOutcome::kError, e.what()};
  }
  outcome_ = result.outcome;
  Trace("stack-started");
  SetAppTitle(stack_.AppTitle.empty() ? std::string(kBuiltinTitle) : stack_.AppTitle);
  gtk_window_set_title(Window(), AppTitle().c_str());
  // The spare button is hidden from the start.
  gtk_widget_hide(GTK_WIDGET(ToolButton2));
  RelayoutToolbar();
  switch (outcome_) {
    case StartOutcome::kSecondInstance:
      return;
    case StartOutcome::kQuit:
      QuitApplication();
      return;
    case StartOutcome::kError:
      // The window still opens with whatever was done; Ready stays false.
      gtk_window_maximize(Window());
      gtk_window_set_skip_taskbar_hint(Window(), FALSE);
      gtk_widget_show(window_);
      // Also on standard error, for whoever started the product from a shell.
      std::fprintf(stderr, "sitebox: %s\n", result.message.c_str());
      MsgBox(result.message, MB_ICONERROR);
      return;
    case StartOutcome::kOwnWindow:
      FinishStartUp();
      return;
  }
}

void TfrmMain::FinishStartUp() {
  // Step 15: favorites.
  FavoritesFile = BuildFavoritesMenu();
  // Step 16: what needs a writable medium.
  const bool cd = TKel::IsCdromDrive();
  gtk_widget_set_sensitive(mnuTray_DownSize, !cd);
  gtk_widget_set_sensitive(mnuTray_Settings, !cd);
  // A page that fails with a server error shows the author the servers'
  // logs from the work folder, where Config.ini is; a shipped product does not.
  {
    gchar* work = g_path_get_dirname(stack_.ConfigFile.c_str());
    SetErrorPageOptions(IsFlagOn(stack_.ReadConfig("brand")), work);
    g_free(work);
  }
  // Step 17: a rebranded copy keeps only the navigation buttons and the tray
  // items Show/Hide, its separator and About.
  if (IsFlagOn(stack_.ReadConfig("brand"))) {
    for (GtkToolItem* item : {ToolButton2, btnBrand, btnFavorites, ToolSeparator}) {
      gtk_widget_hide(GTK_WIDGET(item));
    }
    RelayoutToolbar();
    GList* items = gtk_container_get_children(GTK_CONTAINER(mnuTray));
    const int count = static_cast<int>(g_list_length(items));
    for (int i = count - 2; i >= 2; --i) {
      gtk_widget_hide(GTK_WIDGET(g_list_nth_data(items, static_cast<guint>(i))));
    }
    g_list_free(items);
  }
  // Step 18: the display flags.
  ShowTrayIcon = IsFlagOn(stack_.ReadConfig("trayicon"));
  ShowToolbar = IsFlagOn(stack_.ReadConfig("toolbar"));
  ShowStatusbar = IsFlagOn(stack_.ReadConfig("statusbar"));
  gtk_widget_set_visible(CoolBar1, ShowToolbar);
  gtk_widget_set_visible(StatusBar1, ShowStatusbar);
  // Step 19: the status bar starts with a lowered bevel and no progress bar.
  gtk_widget_hide(ProgressBar1);
  // Steps 20 to 22 have no work here: WebKit shows no error dialogs of its own.
  ProcessMessages();
  // Step 23: the first page.
  btnHomeClick();
  // Step 24.
  if (IsFlagOn(stack_.ReadConfig("fullscreen"))) EnterFullScreen();
  // Step 25: the taskbar entry comes back and the window comes forward.
  gtk_window_set_skip_taskbar_hint(Window(), FALSE);
  if (!fullScreen_) gtk_window_maximize(Window());
  gtk_widget_show(window_);
  gtk_window_present(Window());
  // Step 26.
  Ready = true;
  Trace("ready");
  // The tray icon follows Ready: it is made as soon as a tray host exists.
  SetTrayIcon(ShowTrayIcon);
  trayTimer_ = g_timeout_add(
      500,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<TfrmMain*>(data);
        if (self->Ready && self->ShowTrayIcon) self->SetTrayIcon(true);
        return G_SOURCE_CONTINUE;
      },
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
  CloseMessageBoxes();
  if (loopRunning_) gtk_main_quit();
}

// ---- Windows, tray, full screen -------------------------------------------------

void TfrmMain::ShowMainWindow(bool show) {
  if (show) {
    gtk_window_set_skip_taskbar_hint(Window(), FALSE);
    gtk_widget_show(window_);
    gtk_window_deiconify(Window());
    gtk_window_present(Window());
  } else {
    gtk_widget_hide(window_);
  }
}

void TfrmMain::ToggleMainWindow() {
  ShowMainWindow(!gtk_widget_get_visible(window_));
}

void TfrmMain::SetTrayIcon(bool create) {
  if (create) {
    if (TrayIcon_ || trayOff_ || !TrayHostExists()) return;
    TrayIcon_ = std::make_unique<TTrayIconMan>();
    GdkPixbuf* icon = NewAppIcon(22);
    TrayIcon_->AddIcon(
        icon, AppTitle(), [this] { ToggleMainWindow(); }, GTK_MENU(mnuTray), Window());
    g_object_unref(icon);
    Trace("tray-icon");
  } else {
    trayOff_ = true;
    TrayIcon_.reset();
  }
}

void TfrmMain::EnableTrayIcon(bool enable) {
  if (TrayIcon_) TrayIcon_->SetMouseActive(enable);
}

void TfrmMain::EnterFullScreen() {
  if (fullScreen_) return;
  fullScreen_ = true;
  gtk_widget_hide(CoolBar1);
  gtk_widget_hide(StatusBar1);
  gtk_window_set_decorated(Window(), FALSE);
  gtk_window_fullscreen(Window());
}

gboolean TfrmMain::OnWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<TfrmMain*>(data);
  // Minimising hides the window into the tray, but only when there is an
  // icon to bring it back with.
  if (self->Ready && self->ShowTrayIcon && self->TrayIcon_ &&
      (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
      (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)) {
    self->ShowMainWindow(false);
  }
  return FALSE;
}

gboolean TfrmMain::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<TfrmMain*>(self)->QuitApplication();
  return TRUE;
}

void TfrmMain::OnActive(GObject*, GParamSpec*, gpointer self) {
  auto* main = static_cast<TfrmMain*>(self);
  if (gtk_window_is_active(main->Window())) main->FormActivate();
}

void TfrmMain::FormActivate() {
  if (stack_.SplashPid() == 0 || splashTimer_ != 0) return;
  splashTimer_ = g_timeout_add(
      1,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<TfrmMain*>(data);
        if (!self->FirstPageComplete() || webkit_web_view_is_loading(self->WebBrowser1)) {
          return G_SOURCE_CONTINUE;
        }
        self->splashTimer_ = 0;
        self->stack_.CloseSplash();
        Trace("splash-closed");
        return G_SOURCE_REMOVE;
      },
      this);
}

void TfrmMain::WatchSystem() {
  g_signal_connect(window_, "window-state-event", G_CALLBACK(OnWindowState), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(OnActive), this);
  // The end of the session and the usual termination signals end the
  // program in order, so the servers stop and the work folder goes.
  const int signals[3] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) {
    signalSources_[i] = g_unix_signal_add(
        signals[i],
        +[](gpointer data) -> gboolean {
          static_cast<TfrmMain*>(data)->QuitApplication();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // A signal that came while the servers started ends the program now.
  if (EndSignalNoted()) QuitApplication();
  // A changed mount table may mean that the medium holding the program was
  // taken out; the program then ends.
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
          static_cast<TfrmMain*>(data)->CheckExecutable();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
}

void TfrmMain::CheckExecutable() {
  if (Ready && !exeFile_.empty() && !TKel::FileExists(exeFile_)) QuitApplication();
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

// ---- Menus -----------------------------------------------------------------

void TfrmMain::BuildTrayMenu() {
  mnuTray = gtk_menu_new();
  g_object_ref_sink(mnuTray);
  auto cmd = [](void (TfrmMain::*method)()) { return method; };
  struct Item {
    const char* caption;
    void (TfrmMain::*method)();
  };
  const Item items[] = {
      {"显示/隐藏主窗口(&O)", cmd(&TfrmMain::mnuTray_ShowClick)},
      {"-", nullptr},
      {"服务器设置(&S)", cmd(&TfrmMain::mnuTray_SettingsClick)},
      {"-", nullptr},
      {"帮助主题(&H)", cmd(&TfrmMain::mnuTray_HelpClick)},
      {"联系我们(&C)", cmd(&TfrmMain::mnuTray_EmailClick)},
      {"软件主页(&W)", cmd(&TfrmMain::mnuTray_WebsiteClick)},
      {"-", nullptr},
      {"退出(&X)", cmd(&TfrmMain::mnuTray_ExitClick)},
      {"&Down Size...", cmd(&TfrmMain::mnuTray_DownSizeClick)},
      {"&About...", cmd(&TfrmMain::mnuTray_AboutClick)},
  };
  for (const Item& it : items) {
    GtkWidget* w = AddMenuItem(mnuTray, it.caption, nullptr, nullptr);
    if (it.method != nullptr) {
      // The member pointer travels with the item; the window is the data.
      auto* method = new (void(TfrmMain::*)())(it.method);
      g_object_set_data_full(
          G_OBJECT(w), "sitebox-method", method,
          +[](gpointer p) { delete static_cast<void (TfrmMain::**)()>(p); });
      g_signal_connect(w, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                         auto* m = static_cast<void (TfrmMain::**)()>(
                             g_object_get_data(G_OBJECT(item), "sitebox-method"));
                         (static_cast<TfrmMain*>(data)->**m)();
                       }),
                       this);
    }
    if (std::string(it.caption) == "服务器设置(&S)") mnuTray_Settings = w;
    if (std::string(it.caption) == "&Down Size...") mnuTray_DownSize = w;
  }
  GList* children = gtk_container_get_children(GTK_CONTAINER(mnuTray));
  MakeDefaultItem(GTK_WIDGET(children->data));
  g_list_free(children);
}

std::vector<std::string> TfrmMain::VisibleTrayItems() const {
  std::vector<std::string> out;
  GList* items = gtk_container_get_children(GTK_CONTAINER(mnuTray));
  for (GList* l = items; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(w)) continue;
    out.push_back(GTK_IS_SEPARATOR_MENU_ITEM(w) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(w)));
  }
  g_list_free(items);
  return out;
}

std::string TfrmMain::BuildFavoritesMenu() {
  std::string path = TKel::GetExePath() + "bin/Favorites.ini";
  path = TKel::FileExists(path) ? TKel::ResolvePath(path) : std::string();
  FavoritesFile = path;
  FillFavoritesMenu();
  if (!path.empty() && favoritesMonitor_ == nullptr) {
    // The organize command opens the file in the desktop's editor; whatever
    // the user saves there shows in the menu at once.
    GFile* file = g_file_new_for_path(path.c_str());
    favoritesMonitor_ = g_file_monitor_file(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
    g_object_unref(file);
    if (favoritesMonitor_ != nullptr) {
      g_signal_connect_swapped(favoritesMonitor_, "changed",
                               G_CALLBACK(+[](TfrmMain* w) { w->FillFavoritesMenu(); }), this);
    }
  }
  return path;
}

void TfrmMain::FillFavoritesMenu() {
  GList* old = gtk_container_get_children(GTK_CONTAINER(mnuMenu));
  for (GList* l = old; l != nullptr; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  std::optional<std::string> text;
  if (!FavoritesFile.empty() && TKel::FileExists(FavoritesFile)) {
    try {
      text = TKel::ReadFileText(FavoritesFile);
    } catch (const std::exception&) {
      text = std::string();
    }
  }
  for (const FavoriteItem& fav : BuildFavoritesItems(text)) {
    switch (fav.kind) {
      case FavoriteItem::Kind::kOrganize:
        MakeDefaultItem(AddMenuItem(
            mnuMenu, fav.caption, G_CALLBACK(+[](TfrmMain* w) { w->btnFavoritesClick(); }), this));
        break;
      case FavoriteItem::Kind::kSeparator:
        AddMenuItem(mnuMenu, "-", nullptr, nullptr);
        break;
      case FavoriteItem::Kind::kFolder:
      case FavoriteItem::Kind::kAddress: {
        GtkWidget* item = AddMenuItem(mnuMenu, fav.caption, nullptr, nullptr);
        g_object_set_data_full(G_OBJECT(item), "sitebox-key", g_strdup(fav.caption.c_str()),
                               g_free);
        const bool folder = fav.kind == FavoriteItem::Kind::kFolder;
        g_signal_connect(
            item, "activate",
            folder ? G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
              auto* self = static_cast<TfrmMain*>(data);
              const char* key =
                  static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "sitebox-key"));
              const std::string value = TKel::ReadIniString(self->FavoritesFile, "DIRS", key);
              TKel::ShellOpen(ResolveFavoriteFolder(value, TKel::GetExePath()));
            })
                   : G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                       auto* self = static_cast<TfrmMain*>(data);
                       const char* key =
                           static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "sitebox-key"));
                       self->SetAddressText(ResolveFavoriteAddress(
                           TKel::ReadIniString(self->FavoritesFile, "URLS", key), self->HomeURL()));
                       self->GoToAddress();
                     }),
            this);
        break;
      }
    }
  }
}

void TfrmMain::btnFavoritesClick() {
  if (FavoritesFile.empty()) return;
  GFile* file = g_file_new_for_path(FavoritesFile.c_str());
  char* uri = g_file_get_uri(file);
  TKel::ShellOpenUrl(uri);
  g_free(uri);
  g_object_unref(file);
}

void TfrmMain::btnBrandClick() {
  // The rebranded-product builder is not part of this build yet.
}

// ---- Tray commands ------------------------------------------------------------

void TfrmMain::mnuTray_HelpClick() {
  const std::string helpFile = TKel::GetExePath() + "www/help/index.php";
  SetAddressText(TKel::FileExists(helpFile) ? LocalUrl(stack_.ApachePort) + "/help"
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
  // The down-size dialog is not part of this build yet.
}

void TfrmMain::mnuTray_AboutClick() {
  EnableTrayIcon(false);
  {
    TfrmAbout about(AppTitle(), std::string(kFileVersion), "2010");
    about.ShowModal();
  }
  EnableTrayIcon(true);
}

void TfrmMain::mnuTray_SettingsClick() {
  EnableTrayIcon(false);
  bool changed = false;
  {
    TfrmSettings settings(stack_);
    changed = settings.ShowModal();
  }
  EnableTrayIcon(true);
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
  const std::uint32_t old = stack_.ApachePid();
  if (old != 0) {
    if (stack_.Apache.Running()) TKel::KillProcess(old);
    for (std::uint32_t pid : TKel::FindProcessesByPath(stack_.ApacheExe)) TKel::KillProcess(pid);
    while (!TKel::FindProcessesByPath(stack_.ApacheExe).empty()) {
      ProcessMessages();
      g_usleep(60000);
    }
  }
  stack_.ApachePort = FindWebServerPort(ParsePortValue(stack_.ReadConfig("port")),
                                        stack_.ReadConfig("ip") == kLoopback);
  stack_.HttpdConf = stack_.WriteHttpdConf();
  const std::uint32_t pid =
      TKel::RunProcess(stack_.ApacheExe, ApacheParams(stack_.BinDir, stack_.HttpdConf), SW_HIDE, "",
                       ChildLifetime::kEndsWithParent);
  stack_.Apache = {pid, TKel::GetProcessStartTime(pid)};
  while (pid != 0 && stack_.Apache.Running() &&
         TKel::FindProcessesByPath(stack_.ApacheExe).size() < 2) {
    ProcessMessages();
    g_usleep(330000);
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
  g_runningStack = &stack;
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(OnDisplayLost);
  TfrmMain::StartFn rest = [](ServerStack& s) { return s.AwaitServers(); };
  if (early) rest = [result = *early](ServerStack&) { return result; };
  std::unique_ptr<TfrmMain> main;
  main = std::make_unique<TfrmMain>(stack, rest);
  if (main->Outcome() == StartOutcome::kSecondInstance) return;
  main->Run();
  // The shut-down: the tray icon goes first, then the windows, then the
  // servers and the work folder.
  main->SetTrayIcon(false);
  ProcessMessages();
  main.reset();
  stack.StopStack();
  Trace("stopped");
}

}  // namespace sitebox::forms
