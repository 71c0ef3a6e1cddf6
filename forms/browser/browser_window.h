// TBrowserWindow: what the main window and the pop-up windows share. The
// toolbar band (navigation buttons, address box, Go), the browser, the status
// bar with its progress bar, and the navigation rules that work on them.
//
// How the browser's events map onto WebKit:
//   TitleChange         notify::title (and the address when a page has none)
//   CommandStateChange  the back-forward list's "changed"
//   ProgressChange      notify::estimated-load-progress; -1 at the end of a load
//   StatusTextChange    mouse-target-changed: the link under the pointer
//   NewWindow2          "create", then "ready-to-show" with the page's features
//   a script closes it  "close"
//
// The class is written in three units: browser_window.cc makes the window
// and holds its commands (navigation, keys, find, print, zoom);
// browser_chrome.cc builds and lays out the band and the status bar;
// browser_view_events.cc answers WebKit's signals.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "address_history.h"
#include "command_actions.h"
#include "failure_page.h"
#include "features/download_manager.h"
#include "features/find_bar.h"

namespace sitebox::forms {

class TBrowserWindow : public DownloadHost {
 public:
  TBrowserWindow(const TBrowserWindow&) = delete;
  TBrowserWindow& operator=(const TBrowserWindow&) = delete;
  virtual ~TBrowserWindow();

  GtkWindow* Window() const { return GTK_WINDOW(window_); }
  WebKitWebView* Browser() const { return WebBrowser1; }
  const AddressHistory& History() const { return history_; }
  std::string AddressText() const;
  void SetAddressText(const std::string& text);
  bool FirstPageComplete() const { return firstPageComplete_; }
  // The window that shows `view`, or whose top-level is `window`; null when
  // none does.
  static TBrowserWindow* ForView(WebKitWebView* view);
  static TBrowserWindow* ForWindow(GtkWindow* window);

  // Part of the rules that other windows and commands use.
  void GoToAddress();
  virtual std::string HomeURL() const = 0;

  // The toolbar's handlers, reachable for tests as a click would reach them.
  void btnGoClick() { GoToAddress(); }
  void btnBackClick();
  void btnForwardClick();
  void btnRefreshClick();
  void btnStopClick();
  void btnHomeClick();
  // A key pressed in the address box; true when the box must not see it.
  bool cboAddressKeyDown(guint keyval);

  GtkWidget* BackButton() const { return GTK_WIDGET(btnBack); }
  GtkWidget* ForwardButton() const { return GTK_WIDGET(btnForward); }
  GtkWidget* AddressEntry() const;
  GtkWidget* Band() const { return CoolBar1; }
  GtkWidget* StatusBar() const { return StatusBar1; }
  GtkWidget* Progress() const { return ProgressBar1; }
  const char* StatusText() const;
  // Status panel 0's text and the progress bar, for what runs beside the
  // page (downloads): a fraction from 0 to 1 shows the bar, below 0 hides it.
  void ShowStatus(const std::string& text) override;
  void ShowProgress(double fraction) override;
  GtkWindow* DialogParent() const override { return Window(); }

  // The window's commands as named actions (window_commands.h), which its
  // buttons, its keys and the mouse wheel with Ctrl run.
  GActionGroup* Actions() const { return actions_.Group(); }

  // Find in page (Ctrl+F), printing (Ctrl+P) and zoom (Ctrl with plus,
  // minus, 0 or the mouse wheel), for the actions and for tests.
  TFindBar* FindBar() const { return findBar_.get(); }
  // The bar that tells of a print without the dialog that was not sent.
  GtkWidget* PrintNotice() const { return printNotice_; }
  void ShowFindBar();
  void PrintPage();
  void ZoomIn();
  void ZoomOut();
  void ZoomReset();
  // Visible toolbar buttons, separators excluded, in their order.
  std::vector<std::string> VisibleButtonCaptions() const;

 protected:
  // `related`: the view of the page that asked for this window, whose web
  // process the new view shares; null for the main window.
  // `warmUp`: the window starts the browser engine's processes as soon as
  // its view is made (see the .cc); what a new web process is told
  // (SitePermissionsHost, ShowSiteAtHomePort) is settled before.
  TBrowserWindow(WebKitWebView* related, bool warmUp);

  // Events whose handling differs between the main window and a pop-up.
  virtual void WebBrowser1TitleChange(const std::string& title);
  virtual void ScriptClosedWindow() = 0;
  // A page has finished loading and is shown (not a failed load, not the
  // engine's empty start page).
  virtual void PageLoaded() {}
  // A page of this window asked for a new window (a link with a new target,
  // window.open): the pop-up form makes it, with `related` as its opener's
  // view. The window is declared below the pop-up form, so the form
  // supplies it here rather than being named.
  virtual TBrowserWindow* OpenPopup(WebKitWebView* related) = 0;

  GtkWidget* window_ = nullptr;
  GtkWidget* CoolBar1 = nullptr;    // the band: edge lines around pnlToolbar
  GtkWidget* pnlToolbar = nullptr;  // places its parts by the band's layout rule
  GtkWidget* tlbToolbar = nullptr;
  GtkToolItem* btnBack = nullptr;
  GtkToolItem* btnForward = nullptr;
  GtkToolItem* btnRefresh = nullptr;
  GtkToolItem* btnStop = nullptr;
  GtkToolItem* btnHome = nullptr;
  GtkWidget* cboAddress = nullptr;
  GtkWidget* tlbGo = nullptr;
  WebKitWebView* WebBrowser1 = nullptr;
  GtkWidget* StatusBar1 = nullptr;
  GtkWidget* statusPanel0 = nullptr;
  GtkWidget* statusPanel1 = nullptr;
  GtkWidget* statusPanel2 = nullptr;
  GtkWidget* statusText = nullptr;
  GtkWidget* ProgressBar1 = nullptr;
  GtkWidget* body = nullptr;  // band, browser and status bar, top to bottom

  // The window's actions; a window adds those of its own buttons.
  CommandActions& Commands() { return actions_; }

  // Appends a 52 x 52 button with its caption under the picture.
  GtkToolItem* AddToolButton(GtkToolItem* item, const char* caption, int image);
  void RelayoutToolbar();

 private:
  void AddCommands();
  void FindAgain(bool backwards);
  void BuildChrome();
  void ConnectView();
  void FormResize();
  void WebBrowser1CommandStateChange();
  void WebBrowser1ProgressChange(double progress, double progressMax);
  void WebBrowser1StatusTextChange(const std::string& text);
  void ShowHistory();
  void cboAddressClick();
  void cboAddressChange();

  static void OnSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self);
  static void OnTitle(WebKitWebView*, GParamSpec*, gpointer self);
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static void OnProgress(WebKitWebView*, GParamSpec*, gpointer self);
  static void OnMouseTarget(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer self);
  static void OnClose(WebKitWebView*, gpointer self);
  // A page's window.close(): ScriptClosedWindow, after a print on its way.
  void CloseForScript();
  static void OnCrashed(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  // The view's place shows why no page can be shown, `why` in words.
  void ShowNoPage(LoadFailure why);
  static void OnHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                               gpointer self);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static gboolean OnPrint(WebKitWebView*, WebKitPrintOperation* operation, gpointer self);
  static gboolean OnAddressKey(GtkWidget*, GdkEventKey* event, gpointer self);
  static void OnAddressChanged(GtkComboBox*, gpointer self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);

  CommandActions actions_;
  AddressHistory history_;
  bool updatingAddress_ = false;
  // The address box's height as last measured while it was shown: a hidden
  // widget measures 0, and the band would centre a box of no height.
  int addressHeight_ = 0;
  bool firstPageComplete_ = false;
  bool loadFailed_ = false;  // the load that ends next has failed
  bool commandStateKnown_ = false;
  int crashesInARow_ = 0;        // web process ends since the last page loaded
  GtkWidget* noPage_ = nullptr;  // in the view's place when no page can be shown
  double scrollZoom_ = 0;        // Ctrl+wheel movement not yet turned into a step
  std::unique_ptr<TFindBar> findBar_;
  GtkWidget* printNotice_ = nullptr;
  // The empty page that started the engine is the first history entry; it
  // is no page to go back to.
  bool warmUp_ = false;
  bool BackIsWarmUp() const;
};

// The browser area of every window shares one web context, so pop-ups see the
// main window's cookies and the web process is started only once.
WebKitWebView* NewBrowserView(WebKitWebView* related);

}  // namespace sitebox::forms
