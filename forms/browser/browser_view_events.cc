#include "browser_window.h"

#include <string>
#include <string_view>

#include "browser_rules.h"
#include "features/download_manager.h"
#include "features/error_page.h"
#include "features/page_printer.h"
#include "features/site_permissions.h"
#include "graphics_probe.h"
#include "gui_guard.h"
#include "office/office_site.h"
#include "shell_texts.h"
#include "trace.h"

// The view's side of the window: what it does on WebKit's signals.

namespace sitebox::forms {

void TBrowserWindow::ConnectView() {
  // A client's watch over the serving PC's certificate and answers comes
  // first: it decides before the handlers below (forms/office/).
  ConnectOfficeView(WebBrowser1);
  g_signal_connect(WebBrowser1, "notify::title", G_CALLBACK(Guard<OnTitle>), this);
  g_signal_connect(WebBrowser1, "load-changed", G_CALLBACK(Guard<OnLoadChanged>), this);
  g_signal_connect(WebBrowser1, "load-failed", G_CALLBACK(Guard<OnLoadFailed>), this);
  g_signal_connect(WebBrowser1, "notify::estimated-load-progress", G_CALLBACK(Guard<OnProgress>),
                   this);
  g_signal_connect(WebBrowser1, "mouse-target-changed", G_CALLBACK(Guard<OnMouseTarget>), this);
  g_signal_connect(WebBrowser1, "close", G_CALLBACK(Guard<OnClose>), this);
  g_signal_connect_swapped(webkit_web_view_get_user_content_manager(WebBrowser1),
                           "script-message-received::siteboxClose",
                           G_CALLBACK(Guard<[](TBrowserWindow* w) { w->CloseForScript(); }>), this);
  ConnectPagePrinter(WebBrowser1);
  g_signal_connect(WebBrowser1, "web-process-terminated", G_CALLBACK(Guard<OnCrashed>), this);
  g_signal_connect(WebBrowser1, "create", G_CALLBACK(Guard<OnCreate>), this);
  g_signal_connect(WebBrowser1, "decide-policy",
                   G_CALLBACK(Guard<[](WebKitWebView* view, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     return RefuseBlockedPort(view, decision, type) ||
                            DecideResponsePolicy(view, decision, type, nullptr);
                   }>),
                   nullptr);
  g_signal_connect(WebBrowser1, "print", G_CALLBACK(Guard<OnPrint>), this);
  g_signal_connect(WebBrowser1, "scroll-event", G_CALLBACK(Guard<OnScroll>), this);
  ConnectSitePermissions(WebBrowser1);
  g_signal_connect(webkit_web_view_get_back_forward_list(WebBrowser1), "changed",
                   G_CALLBACK(Guard<OnHistoryChanged>), this);
}

void TBrowserWindow::OnTitle(WebKitWebView* view, GParamSpec*, gpointer self) {
  const char* title = webkit_web_view_get_title(view);
  // WebKit clears the title when a new page starts; the page's own title (or
  // its address, for a page without one) follows.
  if (title == nullptr || *title == '\0') return;
  static_cast<TBrowserWindow*>(self)->WebBrowser1TitleChange(title);
}

void TBrowserWindow::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<TBrowserWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->loadFailed_ = false;
    if (self->noPage_ != nullptr && gtk_widget_get_visible(self->noPage_)) {
      gtk_widget_hide(self->noPage_);
      gtk_widget_show(GTK_WIDGET(view));
    }
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && std::string_view(uri) != "about:blank") Trace("load-started", uri);
  }
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri != nullptr && std::string_view(uri) != "about:blank") Trace("load-committed", uri);
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  self->WebBrowser1ProgressChange(-1, 100);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string address = uri != nullptr ? uri : "";
  if (address.empty() || address == "about:blank") return;
  // WebKit ends a failed load with "finished" as well. The browser is done
  // with it all the same, as a browser is once it shows its error: when WebKit
  // puts an error page in its place, that page is loading by now, and
  // whoever waits for the browser to be idle waits for it; a cancelled load
  // gets no error page, and nothing more is coming.
  if (self->loadFailed_) {
    self->loadFailed_ = false;
    self->firstPageComplete_ = true;
    Trace("load-failed", address);
    return;
  }
  const char* title = webkit_web_view_get_title(view);
  if (title == nullptr || *title == '\0') self->WebBrowser1TitleChange(address);
  self->firstPageComplete_ = true;
  self->crashesInARow_ = 0;
  // A PHP page that ended in a fatal error while not showing errors leaves
  // a white page; it is explained instead.
  CheckBlankServerError(view);
  Trace("load-finished", address);
  self->PageLoaded();
}

gboolean TBrowserWindow::OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri,
                                      GError* error, gpointer self) {
  static_cast<TBrowserWindow*>(self)->loadFailed_ = true;
  Trace("load-error",
        std::string(uri != nullptr ? uri : "") + " " + (error != nullptr ? error->message : ""));
  // Never a blank view without a word: the page of ours says what failed.
  LoadFailure why;
  if (uri == nullptr || !FailureOfLoadError(error, &why)) return FALSE;
  if (ShowOfficeUnreachable(view, uri)) return TRUE;
  ShowLoadFailure(view, why, uri);
  return TRUE;
}

void TBrowserWindow::OnProgress(WebKitWebView* view, GParamSpec*, gpointer self) {
  if (!webkit_web_view_is_loading(view)) return;
  const double p = webkit_web_view_get_estimated_load_progress(view);
  static_cast<TBrowserWindow*>(self)->WebBrowser1ProgressChange(p * 100, 100);
}

void TBrowserWindow::OnMouseTarget(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer self) {
  const char* link = webkit_hit_test_result_context_is_link(hit)
                         ? webkit_hit_test_result_get_link_uri(hit)
                         : nullptr;
  static_cast<TBrowserWindow*>(self)->WebBrowser1StatusTextChange(link != nullptr ? link : "");
}

void TBrowserWindow::CloseForScript() {
  // A page that prints and closes at once (a till's slip) is printed first:
  // the window goes out of sight now and closes once the engine has the page.
  // What its print notice says stays in sight in the main window.
  auto close = [this] {
    HandOverPrintNotice(printNotice_);
    ScriptClosedWindow();
  };
  if (AfterPrinted(WebBrowser1, close)) {
    gtk_widget_hide(window_);
    return;
  }
  close();
}

void TBrowserWindow::OnClose(WebKitWebView*, gpointer self) {
  static_cast<TBrowserWindow*>(self)->CloseForScript();
}

void TBrowserWindow::OnCrashed(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* self = static_cast<TBrowserWindow*>(data);
  // A crashed or killed web process leaves a blank view; the page is loaded
  // again in a new one. A page that takes its process down again before it
  // has loaded would do so for ever: it is explained instead.
  ++self->crashesInARow_;
  Trace("web-process-ended", std::to_string(self->crashesInARow_));
  if (ReloadAfterCrash(self->crashesInARow_)) {
    webkit_web_view_reload(view);
    return;
  }
  // Where EGL did not work at start, the engine's drawing is the likely
  // cause, and the page says so.
  const LoadFailure why = GraphicsBroken() ? LoadFailure::kGraphics : LoadFailure::kCrashed;
  // Only a crash counts here: a process ended on purpose (by the program,
  // or for its memory) says nothing about the next one.
  if (reason == WEBKIT_WEB_PROCESS_CRASHED && NoPageAfterCrash(self->crashesInARow_)) {
    self->ShowNoPage(why);
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  ShowLoadFailure(view, why, uri != nullptr ? uri : "");
}

void TBrowserWindow::ShowNoPage(LoadFailure why) {
  // A label in the view's place, drawn by GTK alone: whatever the engine
  // cannot draw, the window is not left blank. Any later load (Home, an
  // address) brings the view back.
  if (noPage_ == nullptr) {
    noPage_ = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(noPage_), TRUE);
    gtk_label_set_justify(GTK_LABEL(noPage_), GTK_JUSTIFY_CENTER);
    gtk_widget_set_margin_start(noPage_, 24);
    gtk_widget_set_margin_end(noPage_, 24);
    GtkWidget* box = gtk_widget_get_parent(GTK_WIDGET(WebBrowser1));
    gtk_box_pack_start(GTK_BOX(box), noPage_, TRUE, TRUE, 0);
    gint position = 0;
    gtk_container_child_get(GTK_CONTAINER(box), GTK_WIDGET(WebBrowser1), "position", &position,
                            nullptr);
    gtk_box_reorder_child(GTK_BOX(box), noPage_, position);
  }
  gchar* markup =
      g_markup_printf_escaped("<big>%s</big>\n\n%s", std::string(caption::kFailedTitle).c_str(),
                              std::string(FailureReason(why)).c_str());
  gtk_label_set_markup(GTK_LABEL(noPage_), markup);
  g_free(markup);
  gtk_widget_hide(GTK_WIDGET(WebBrowser1));
  gtk_widget_show(noPage_);
  // Nothing more will load: the first page is as complete as it gets, and
  // the splash may go.
  firstPageComplete_ = true;
  Trace("no-page", std::to_string(crashesInARow_));
}

void TBrowserWindow::OnHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                                      gpointer self) {
  static_cast<TBrowserWindow*>(self)->WebBrowser1CommandStateChange();
}

gboolean TBrowserWindow::OnPrint(WebKitWebView* view, WebKitPrintOperation* operation,
                                 gpointer self) {
  // The page's window.print(): the same dialog as Ctrl+P, with the settings
  // kept from the last one, or for the product's own site, where Config.ini
  // asks for it, straight to the printer.
  auto* window = static_cast<TBrowserWindow*>(self);
  forms::PrintPage(view, window->Window(), operation, window->PrintNotice());
  return TRUE;
}

GtkWidget* TBrowserWindow::OnCreate(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
  TBrowserWindow* popup = static_cast<TBrowserWindow*>(data)->OpenPopup(view);
  return GTK_WIDGET(popup->Browser());
}

}  // namespace sitebox::forms
