#include "browser_window.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "browser/window_commands.h"
#include "browser_rules.h"
#include "features/download_manager.h"
#include "features/page_printer.h"
#include "features/site_data.h"
#include "graphics_probe.h"
#include "shell/app_icon.h"
#include "trace.h"

namespace sitebox::forms {

namespace {

// Finds the window of a view or of a top-level window.
constexpr char kWindowKey[] = "sitebox-browser-window";

}  // namespace

WebKitWebView* NewBrowserView(WebKitWebView* related) {
  // WebKit lets a script close only a window that a script opened and that
  // has not navigated since; the site's pages close any of their windows, as
  // they could in the browser they were written for. Their window.close() is
  // passed to the window instead, each view with its own channel so that the
  // right window hears it.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      "if (!window.opener) window.close = function() {"
      " window.webkit.messageHandlers.siteboxClose.postMessage(''); };",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, "siteboxClose");
  // One context serves every window. A related view (a page's pop-up) takes
  // its creator's, and WebKit refuses to be given one as well.
  WebKitWebView* view =
      related != nullptr
          ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                         "related-view", related, nullptr))
          : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                         "web-context", SiteWebContext(), nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Pages of the site open their windows from scripts, as they could in the
  // browser the site was written for.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // Where EGL did not work at start, the engine is kept off the accelerated
  // path that would take its processes down.
  if (GraphicsAccelerationOff()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return view;
}

TBrowserWindow::TBrowserWindow(WebKitWebView* related, bool warmUp) {
  WebBrowser1 = NewBrowserView(related);
  warmUp_ = warmUp;
  // The browser engine's processes start with the first load, and a web
  // process takes longer to come up than anything else on the way to the
  // first page. A window that will show a page soon loads an empty one at
  // once, before the rest of it is built, so that they start while the
  // window is built and the servers come up. WebKit answers the load only
  // through the main loop, after the handlers below are connected.
  if (warmUp_) {
    Trace("engine-warm-up");
    webkit_web_view_load_uri(WebBrowser1, "about:blank");
  }
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_style_context_add_class(gtk_widget_get_style_context(window_), "sitebox-chrome");
  GdkPixbuf* icon = NewAppIcon(48);
  gtk_window_set_icon(GTK_WINDOW(window_), icon);
  g_object_unref(icon);
  g_object_set_data(G_OBJECT(WebBrowser1), kWindowKey, this);
  g_object_set_data(G_OBJECT(window_), kWindowKey, this);
  SetDownloadHost(G_OBJECT(WebBrowser1), this);
  SetDownloadHost(G_OBJECT(window_), this);
  AddCommands();
  gtk_widget_insert_action_group(window_, kWindowActionPrefix, actions_.Group());
  BuildChrome();
  ConnectView();
}

TBrowserWindow* TBrowserWindow::ForView(WebKitWebView* view) {
  return view != nullptr
             ? static_cast<TBrowserWindow*>(g_object_get_data(G_OBJECT(view), kWindowKey))
             : nullptr;
}

TBrowserWindow* TBrowserWindow::ForWindow(GtkWindow* window) {
  return window != nullptr
             ? static_cast<TBrowserWindow*>(g_object_get_data(G_OBJECT(window), kWindowKey))
             : nullptr;
}

TBrowserWindow::~TBrowserWindow() {
  DownloadsWindowClosed(this);
  findBar_.reset();
  if (WebBrowser1 != nullptr) {
    g_object_set_data(G_OBJECT(WebBrowser1), kWindowKey, nullptr);
    ForgetAfterPrinted(WebBrowser1);
    SetDownloadHost(G_OBJECT(WebBrowser1), nullptr);
    g_signal_handlers_disconnect_by_data(WebBrowser1, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(WebBrowser1),
                                         this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_back_forward_list(WebBrowser1), this);
  }
  if (window_ != nullptr) {
    g_object_set_data(G_OBJECT(window_), kWindowKey, nullptr);
    SetDownloadHost(G_OBJECT(window_), nullptr);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

// ---- Navigation -------------------------------------------------------------

void TBrowserWindow::GoToAddress() {
  std::string address = TrimAddress(AddressText());
  // WebKit, unlike the desktop's browsers, does not guess a scheme: an address
  // typed as "host/path" is taken as a web address.
  if (!address.empty() && address.find(':') == std::string::npos) address = "http://" + address;
  webkit_web_view_load_uri(WebBrowser1, address.c_str());
}

bool TBrowserWindow::BackIsWarmUp() const {
  if (!warmUp_) return false;
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(WebBrowser1);
  GList* back = webkit_back_forward_list_get_back_list(list);
  const bool first = g_list_length(back) == 1;
  g_list_free(back);
  WebKitBackForwardListItem* item = webkit_back_forward_list_get_back_item(list);
  return first && item != nullptr &&
         g_strcmp0(webkit_back_forward_list_item_get_uri(item), "about:blank") == 0;
}

void TBrowserWindow::btnBackClick() {
  if (BackIsWarmUp()) return;
  webkit_web_view_go_back(WebBrowser1);
}
void TBrowserWindow::btnForwardClick() {
  webkit_web_view_go_forward(WebBrowser1);
}
void TBrowserWindow::btnRefreshClick() {
  webkit_web_view_reload(WebBrowser1);
}
void TBrowserWindow::btnStopClick() {
  webkit_web_view_stop_loading(WebBrowser1);
  CancelDownloads(this);
}
void TBrowserWindow::btnHomeClick() {
  SetAddressText(HomeURL());
  GoToAddress();
}

void TBrowserWindow::WebBrowser1TitleChange(const std::string& title) {
  gtk_window_set_title(Window(), title.c_str());
  const char* uri = webkit_web_view_get_uri(WebBrowser1);
  if (!history_.AddVisited(uri != nullptr ? uri : "")) return;
  ShowHistory();
  Trace("title", title);
}

void TBrowserWindow::ShowHistory() {
  updatingAddress_ = true;
  GtkComboBoxText* box = GTK_COMBO_BOX_TEXT(cboAddress);
  gtk_combo_box_text_remove_all(box);
  for (const std::string& entry : history_.Entries()) {
    gtk_combo_box_text_append_text(box, entry.c_str());
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(cboAddress), history_.Selected());
  updatingAddress_ = false;
}

void TBrowserWindow::cboAddressClick() {
  GoToAddress();
}

void TBrowserWindow::cboAddressChange() {
  history_.TextChanged(AddressText());
}

bool TBrowserWindow::cboAddressKeyDown(guint keyval) {
  AddressKey key = AddressKey::kOther;
  switch (keyval) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      key = AddressKey::kUp;
      break;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      key = AddressKey::kLeft;
      break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      key = AddressKey::kDown;
      break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      key = AddressKey::kRight;
      break;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      key = AddressKey::kEnter;
      break;
    default:
      return false;
  }
  switch (ApplyAddressKey(history_, key)) {
    case AddressKeyAction::kSelected:
      ShowHistory();
      gtk_editable_set_position(GTK_EDITABLE(AddressEntry()), -1);
      return true;
    case AddressKeyAction::kGo:
      actions_.Activate(window_action::kGo);
      return true;
    case AddressKeyAction::kPassOn:
      break;
  }
  return false;
}

// ---- Find, print, zoom ------------------------------------------------------

void TBrowserWindow::ShowFindBar() {
  findBar_->Show();
}

void TBrowserWindow::PrintPage() {
  forms::PrintPage(WebBrowser1, Window());
}

void TBrowserWindow::ZoomIn() {
  webkit_web_view_set_zoom_level(WebBrowser1,
                                 sitebox::ZoomIn(webkit_web_view_get_zoom_level(WebBrowser1)));
}

void TBrowserWindow::ZoomOut() {
  webkit_web_view_set_zoom_level(WebBrowser1,
                                 sitebox::ZoomOut(webkit_web_view_get_zoom_level(WebBrowser1)));
}

void TBrowserWindow::ZoomReset() {
  webkit_web_view_set_zoom_level(WebBrowser1, kZoomDefault);
}

void TBrowserWindow::FindAgain(bool backwards) {
  // F3 finds again whatever the focus; the find bar keeps its own Enter and
  // Escape.
  if (!findBar_->Open()) {
    findBar_->Show();
  } else if (backwards) {
    findBar_->FindPrevious();
  } else {
    findBar_->FindNext();
  }
}

void TBrowserWindow::AddCommands() {
  using namespace window_action;
  const std::pair<std::string_view, void (TBrowserWindow::*)()> commands[] = {
      {kBack, &TBrowserWindow::btnBackClick},       {kForward, &TBrowserWindow::btnForwardClick},
      {kRefresh, &TBrowserWindow::btnRefreshClick}, {kStop, &TBrowserWindow::btnStopClick},
      {kHome, &TBrowserWindow::btnHomeClick},       {kGo, &TBrowserWindow::btnGoClick},
      {kFind, &TBrowserWindow::ShowFindBar},        {kPrint, &TBrowserWindow::PrintPage},
      {kZoomIn, &TBrowserWindow::ZoomIn},           {kZoomOut, &TBrowserWindow::ZoomOut},
      {kZoomReset, &TBrowserWindow::ZoomReset},
  };
  for (const auto& [action, handler] : commands) {
    actions_.Add(action, [this, handler = handler] { (this->*handler)(); });
  }
  actions_.Add(kFindNext, [this] { FindAgain(false); });
  actions_.Add(kFindPrevious, [this] { FindAgain(true); });
}

gboolean TBrowserWindow::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
  // A key of the table is the window's whatever has the focus, also when
  // its action is greyed out.
  const std::string_view action = ActionForKey(event->keyval, event->state);
  if (action.empty()) return FALSE;
  static_cast<TBrowserWindow*>(self)->actions_.Activate(action);
  return TRUE;
}

gboolean TBrowserWindow::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  auto* self = static_cast<TBrowserWindow*>(data);
  if ((event->state & GDK_CONTROL_MASK) == 0) return FALSE;
  double steps = 0;
  if (event->direction == GDK_SCROLL_UP) steps = -1;
  if (event->direction == GDK_SCROLL_DOWN) steps = 1;
  if (event->direction == GDK_SCROLL_SMOOTH) {
    // A touchpad sends small movements; a wheel's notch is 1.
    self->scrollZoom_ += event->delta_y;
    if (self->scrollZoom_ <= -1 || self->scrollZoom_ >= 1) {
      steps = self->scrollZoom_;
      self->scrollZoom_ = 0;
    }
  }
  if (steps < 0) self->actions_.Activate(window_action::kZoomIn);
  if (steps > 0) self->actions_.Activate(window_action::kZoomOut);
  return TRUE;
}

gboolean TBrowserWindow::OnAddressKey(GtkWidget*, GdkEventKey* event, gpointer self) {
  if (event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) return FALSE;
  return static_cast<TBrowserWindow*>(self)->cboAddressKeyDown(event->keyval) ? TRUE : FALSE;
}

void TBrowserWindow::OnAddressChanged(GtkComboBox* box, gpointer data) {
  auto* self = static_cast<TBrowserWindow*>(data);
  if (self->updatingAddress_) return;
  const int active = gtk_combo_box_get_active(box);
  if (active >= 0) {
    // An entry chosen from the list: its text is already in the box.
    self->history_.Select(active);
    self->cboAddressClick();
  } else {
    self->cboAddressChange();
  }
}

}  // namespace sitebox::forms
