#include "browser_window.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "browser_rules.h"
#include "features/download_manager.h"
#include "features/error_page.h"
#include "features/page_printer.h"
#include "features/site_data.h"
#include "gui_services.h"
#include "shell/shell_icons.h"
#include "trace.h"
#include "window_geometry.h"

namespace sitebox::forms {

namespace {

constexpr int kButtonSize = 52;
constexpr int kImageSize = 32;
// Finds the window of a view or of a top-level window.
constexpr char kWindowKey[] = "sitebox-browser-window";

GtkWidget* ImageWidget(ShellImage which, int size) {
  GdkPixbuf* pixbuf = NewShellImage(which, size);
  GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  return image;
}

void InstallStyle() {
  static bool done = false;
  if (done) return;
  done = true;
  // The windows' own font; the status bar keeps it whatever the desktop's
  // font is.
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  ".sitebox-chrome, .sitebox-chrome * { font-family: Tahoma, "
                                  "sans-serif; font-size: 8pt; }\n"
                                  ".sitebox-chrome toolbar { padding: 0; }\n"
                                  ".sitebox-chrome toolbutton > button { padding: 0; }\n",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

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
  return view;
}

TBrowserWindow::TBrowserWindow(WebKitWebView* related, bool warmUp) {
  WebBrowser1 = NewBrowserView(related);
  // The browser engine's processes start with the first load. A window that
  // will show a page soon loads an empty one at once, so that they start
  // while the rest of the window is built and its first page is prepared.
  warmUp_ = warmUp;
  if (warmUp) webkit_web_view_load_uri(WebBrowser1, "about:blank");
  InstallStyle();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_style_context_add_class(gtk_widget_get_style_context(window_), "sitebox-chrome");
  GdkPixbuf* icon = NewAppIcon(48);
  gtk_window_set_icon(GTK_WINDOW(window_), icon);
  g_object_unref(icon);
  g_object_set_data(G_OBJECT(WebBrowser1), kWindowKey, this);
  g_object_set_data(G_OBJECT(window_), kWindowKey, this);
  SetDownloadHost(G_OBJECT(WebBrowser1), this);
  SetDownloadHost(G_OBJECT(window_), this);
  BuildChrome();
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

GtkToolItem* TBrowserWindow::AddToolButton(GtkToolItem* item, const char* caption, int image) {
  gtk_tool_button_set_label(GTK_TOOL_BUTTON(item), caption);
  gtk_tool_button_set_icon_widget(GTK_TOOL_BUTTON(item),
                                  ImageWidget(static_cast<ShellImage>(image), kImageSize));
  gtk_widget_set_size_request(GTK_WIDGET(item), kButtonSize, kButtonSize);
  gtk_toolbar_insert(GTK_TOOLBAR(tlbToolbar), item, -1);
  return item;
}

void TBrowserWindow::BuildChrome() {
  body = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), body);

  // The band: edge lines at top and bottom around the panel.
  CoolBar1 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(CoolBar1), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                     0);
  pnlToolbar = gtk_layout_new(nullptr, nullptr);
  gtk_box_pack_start(GTK_BOX(CoolBar1), pnlToolbar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(CoolBar1), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                     0);
  gtk_box_pack_start(GTK_BOX(body), CoolBar1, FALSE, FALSE, 0);
  // The find bar, below the band, hidden until Ctrl+F.
  findBar_ = std::make_unique<TFindBar>(WebBrowser1);
  gtk_box_pack_start(GTK_BOX(body), findBar_->Widget(), FALSE, FALSE, 0);

  tlbToolbar = gtk_toolbar_new();
  gtk_toolbar_set_style(GTK_TOOLBAR(tlbToolbar), GTK_TOOLBAR_BOTH);
  gtk_toolbar_set_show_arrow(GTK_TOOLBAR(tlbToolbar), FALSE);
  btnBack = AddToolButton(gtk_tool_button_new(nullptr, nullptr), "后退", 0);
  btnForward = AddToolButton(gtk_tool_button_new(nullptr, nullptr), "前进", 1);
  btnRefresh = AddToolButton(gtk_tool_button_new(nullptr, nullptr), "刷新", 2);
  btnStop = AddToolButton(gtk_tool_button_new(nullptr, nullptr), "停止", 3);
  btnHome = AddToolButton(gtk_tool_button_new(nullptr, nullptr), "主页", 4);
  gtk_layout_put(GTK_LAYOUT(pnlToolbar), tlbToolbar, 0, 0);

  cboAddress = gtk_combo_box_text_new_with_entry();
  GtkWidget* entry = AddressEntry();
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
  GdkPixbuf* page = NewShellImage(ShellImage::kPage, 16);
  gtk_entry_set_icon_from_pixbuf(GTK_ENTRY(entry), GTK_ENTRY_ICON_PRIMARY, page);
  g_object_unref(page);
  gtk_combo_box_set_wrap_width(GTK_COMBO_BOX(cboAddress), 0);
  gtk_layout_put(GTK_LAYOUT(pnlToolbar), cboAddress, 0, 0);

  tlbGo = gtk_toolbar_new();
  gtk_toolbar_set_style(GTK_TOOLBAR(tlbGo), GTK_TOOLBAR_BOTH_HORIZ);
  gtk_toolbar_set_show_arrow(GTK_TOOLBAR(tlbGo), FALSE);
  GtkToolItem* go = gtk_tool_button_new(ImageWidget(ShellImage::kGo, 20), "转到");
  gtk_tool_item_set_is_important(go, TRUE);
  gtk_widget_set_size_request(GTK_WIDGET(go), 55, 26);
  gtk_toolbar_insert(GTK_TOOLBAR(tlbGo), go, -1);
  gtk_layout_put(GTK_LAYOUT(pnlToolbar), tlbGo, 0, 0);

  // The browser fills what band and status bar leave.
  gtk_box_pack_start(GTK_BOX(body), GTK_WIDGET(WebBrowser1), TRUE, TRUE, 0);

  // Status bar: panel 0 the status text, panel 1 the progress bar's place,
  // panel 2 empty.
  const StatusPanels panels = LayoutStatusPanels(0);
  StatusBar1 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_widget_set_name(StatusBar1, "StatusBar1");
  statusPanel0 = gtk_frame_new(nullptr);
  statusText = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(statusText), 0);
  gtk_label_set_ellipsize(GTK_LABEL(statusText), PANGO_ELLIPSIZE_END);
  gtk_container_add(GTK_CONTAINER(statusPanel0), statusText);
  gtk_box_pack_start(GTK_BOX(StatusBar1), statusPanel0, TRUE, TRUE, 0);
  statusPanel1 = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(statusPanel1), GTK_SHADOW_IN);
  gtk_widget_set_size_request(statusPanel1, panels.panel1, -1);
  ProgressBar1 = gtk_progress_bar_new();
  gtk_widget_set_valign(ProgressBar1, GTK_ALIGN_CENTER);
  gtk_widget_set_no_show_all(ProgressBar1, TRUE);
  gtk_container_add(GTK_CONTAINER(statusPanel1), ProgressBar1);
  gtk_box_pack_start(GTK_BOX(StatusBar1), statusPanel1, FALSE, FALSE, 0);
  statusPanel2 = gtk_frame_new(nullptr);
  gtk_widget_set_size_request(statusPanel2, panels.panel2, -1);
  gtk_box_pack_start(GTK_BOX(StatusBar1), statusPanel2, FALSE, FALSE, 0);
  gtk_widget_set_margin_start(StatusBar1, 2);
  gtk_widget_set_margin_end(StatusBar1, 2);
  gtk_widget_set_margin_top(StatusBar1, 2);
  gtk_widget_set_margin_bottom(StatusBar1, 2);
  gtk_box_pack_start(GTK_BOX(body), StatusBar1, FALSE, FALSE, 0);

  // Events.
  g_signal_connect(pnlToolbar, "size-allocate", G_CALLBACK(Guard<OnSizeAllocate>), this);
  g_signal_connect_swapped(btnBack, "clicked",
                           G_CALLBACK(Guard<[](TBrowserWindow* w) { w->btnBackClick(); }>), this);
  g_signal_connect_swapped(btnForward, "clicked",
                           G_CALLBACK(Guard<[](TBrowserWindow* w) { w->btnForwardClick(); }>),
                           this);
  g_signal_connect_swapped(btnRefresh, "clicked",
                           G_CALLBACK(Guard<[](TBrowserWindow* w) { w->btnRefreshClick(); }>),
                           this);
  g_signal_connect_swapped(btnStop, "clicked",
                           G_CALLBACK(Guard<[](TBrowserWindow* w) { w->btnStopClick(); }>), this);
  g_signal_connect_swapped(btnHome, "clicked",
                           G_CALLBACK(Guard<[](TBrowserWindow* w) { w->btnHomeClick(); }>), this);
  g_signal_connect_swapped(go, "clicked",
                           G_CALLBACK(Guard<[](TBrowserWindow* w) { w->btnGoClick(); }>), this);
  g_signal_connect(entry, "key-press-event", G_CALLBACK(Guard<OnAddressKey>), this);
  g_signal_connect(cboAddress, "changed", G_CALLBACK(Guard<OnAddressChanged>), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(Guard<OnKeyPress>), this);
  g_signal_connect(WebBrowser1, "notify::title", G_CALLBACK(Guard<OnTitle>), this);
  g_signal_connect(WebBrowser1, "load-changed", G_CALLBACK(Guard<OnLoadChanged>), this);
  g_signal_connect(WebBrowser1, "load-failed", G_CALLBACK(Guard<OnLoadFailed>), this);
  g_signal_connect(WebBrowser1, "notify::estimated-load-progress", G_CALLBACK(Guard<OnProgress>),
                   this);
  g_signal_connect(WebBrowser1, "mouse-target-changed", G_CALLBACK(Guard<OnMouseTarget>), this);
  g_signal_connect(WebBrowser1, "close", G_CALLBACK(Guard<OnClose>), this);
  g_signal_connect_swapped(webkit_web_view_get_user_content_manager(WebBrowser1),
                           "script-message-received::siteboxClose",
                           G_CALLBACK(Guard<[](TBrowserWindow* w) { w->ScriptClosedWindow(); }>),
                           this);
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
  g_signal_connect(webkit_web_view_get_back_forward_list(WebBrowser1), "changed",
                   G_CALLBACK(Guard<OnHistoryChanged>), this);

  gtk_widget_show_all(body);
  // Address box and Go button appear once the band's layout rule has placed
  // them; until then they would be drawn over the buttons at the corner.
  gtk_widget_hide(cboAddress);
  gtk_widget_hide(tlbGo);
  RelayoutToolbar();
}

void TBrowserWindow::RelayoutToolbar() {
  // The panel is exactly as high as the toolbar; the toolbar is as wide as its
  // visible buttons, so hidden ones leave no gap.
  GtkRequisition natural;
  gtk_widget_get_preferred_size(tlbToolbar, nullptr, &natural);
  gtk_widget_set_size_request(pnlToolbar, -1, std::max(natural.height, kButtonSize));
  gtk_widget_queue_resize(pnlToolbar);
}

GtkWidget* TBrowserWindow::AddressEntry() const {
  return gtk_bin_get_child(GTK_BIN(cboAddress));
}

std::string TBrowserWindow::AddressText() const {
  return gtk_entry_get_text(GTK_ENTRY(AddressEntry()));
}

void TBrowserWindow::SetAddressText(const std::string& text) {
  updatingAddress_ = true;
  gtk_entry_set_text(GTK_ENTRY(AddressEntry()), text.c_str());
  updatingAddress_ = false;
}

const char* TBrowserWindow::StatusText() const {
  return gtk_label_get_text(GTK_LABEL(statusText));
}

std::vector<std::string> TBrowserWindow::VisibleButtonCaptions() const {
  std::vector<std::string> out;
  const int n = gtk_toolbar_get_n_items(GTK_TOOLBAR(tlbToolbar));
  for (int i = 0; i < n; ++i) {
    GtkToolItem* item = gtk_toolbar_get_nth_item(GTK_TOOLBAR(tlbToolbar), i);
    if (GTK_IS_TOOL_BUTTON(item) && gtk_widget_get_visible(GTK_WIDGET(item))) {
      out.emplace_back(gtk_tool_button_get_label(GTK_TOOL_BUTTON(item)));
    }
  }
  return out;
}

// ---- Layout -----------------------------------------------------------------

void TBrowserWindow::OnSizeAllocate(GtkWidget*, GdkRectangle* area, gpointer self) {
  (void)area;
  static_cast<TBrowserWindow*>(self)->FormResize();
}

void TBrowserWindow::FormResize() {
  GtkAllocation panel, toolbar;
  gtk_widget_get_allocation(pnlToolbar, &panel);
  gtk_widget_get_allocation(tlbToolbar, &toolbar);
  GtkRequisition goSize, addressMin, addressNat;
  gtk_widget_get_preferred_size(tlbGo, nullptr, &goSize);
  gtk_widget_get_preferred_size(cboAddress, &addressMin, &addressNat);
  BandInput in;
  in.panelClientWidth = panel.width;
  in.panelClientHeight = panel.height;
  in.toolbarLeft = 0;
  in.toolbarWidth = toolbar.width;
  in.goWidth = goSize.width;
  in.goHeight = goSize.height;
  in.addressHeight = addressMin.height;
  const BandLayout layout = LayoutBand(in);
  // Moving a child inside its own allocation handler queues another layout
  // pass; only real changes are applied so that the passes settle.
  auto place = [&](GtkWidget* w, const Rect& r, bool sized) {
    GValue x = G_VALUE_INIT, y = G_VALUE_INIT;
    g_value_init(&x, G_TYPE_INT);
    g_value_init(&y, G_TYPE_INT);
    gtk_container_child_get_property(GTK_CONTAINER(pnlToolbar), w, "x", &x);
    gtk_container_child_get_property(GTK_CONTAINER(pnlToolbar), w, "y", &y);
    if (g_value_get_int(&x) != r.left || g_value_get_int(&y) != r.top) {
      gtk_layout_move(GTK_LAYOUT(pnlToolbar), w, r.left, r.top);
    }
    if (sized) {
      int cw = 0;
      gtk_widget_get_size_request(w, &cw, nullptr);
      if (cw != r.width) gtk_widget_set_size_request(w, r.width, -1);
      gtk_widget_set_visible(w, r.width > 0);
    }
  };
  place(tlbGo, layout.go, false);
  if (!gtk_widget_get_visible(tlbGo)) gtk_widget_show(tlbGo);
  place(cboAddress, layout.address, true);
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
      GoToAddress();
      return true;
    case AddressKeyAction::kPassOn:
      break;
  }
  return false;
}

void TBrowserWindow::WebBrowser1CommandStateChange() {
  commandStateKnown_ = true;
  gtk_widget_set_sensitive(GTK_WIDGET(btnBack),
                           webkit_web_view_can_go_back(WebBrowser1) && !BackIsWarmUp());
  gtk_widget_set_sensitive(GTK_WIDGET(btnForward), webkit_web_view_can_go_forward(WebBrowser1));
}

void TBrowserWindow::WebBrowser1ProgressChange(double progress, double progressMax) {
  if (progress > 0) {
    gtk_frame_set_shadow_type(GTK_FRAME(statusPanel1), GTK_SHADOW_NONE);
    gtk_widget_show(ProgressBar1);
  } else {
    gtk_frame_set_shadow_type(GTK_FRAME(statusPanel1), GTK_SHADOW_IN);
    gtk_widget_hide(ProgressBar1);
  }
  if (progressMax > 0 && progress > 0) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(ProgressBar1),
                                  std::min(1.0, progress / progressMax));
  }
}

void TBrowserWindow::WebBrowser1StatusTextChange(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(statusText), text.c_str());
}

void TBrowserWindow::ShowStatus(const std::string& text) {
  WebBrowser1StatusTextChange(text);
}

void TBrowserWindow::ShowProgress(double fraction) {
  if (fraction < 0) {
    WebBrowser1ProgressChange(-1, 100);
  } else {
    gtk_frame_set_shadow_type(GTK_FRAME(statusPanel1), GTK_SHADOW_NONE);
    gtk_widget_show(ProgressBar1);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(ProgressBar1), std::min(1.0, fraction));
  }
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

bool TBrowserWindow::CommandKey(const GdkEventKey* event) {
  const guint mods = event->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK);
  const bool ctrl = (mods & GDK_CONTROL_MASK) != 0 && (mods & GDK_MOD1_MASK) == 0;
  // F3 finds again whatever the focus; the find bar keeps its own Enter and
  // Escape.
  if (event->keyval == GDK_KEY_F3 && (mods & ~GDK_SHIFT_MASK) == 0) {
    if (!findBar_->Open()) {
      findBar_->Show();
    } else if (mods & GDK_SHIFT_MASK) {
      findBar_->FindPrevious();
    } else {
      findBar_->FindNext();
    }
    return true;
  }
  if (!ctrl) return false;
  switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_f:
      ShowFindBar();
      return true;
    case GDK_KEY_p:
      PrintPage();
      return true;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      ZoomIn();
      return true;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      ZoomOut();
      return true;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      ZoomReset();
      return true;
    default:
      return false;
  }
}

// ---- WebKit's signals ----------------------------------------------------------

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
}

gboolean TBrowserWindow::OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri,
                                      GError* error, gpointer self) {
  static_cast<TBrowserWindow*>(self)->loadFailed_ = true;
  Trace("load-error",
        std::string(uri != nullptr ? uri : "") + " " + (error != nullptr ? error->message : ""));
  // Never a blank view without a word: the page of ours says what failed.
  LoadFailure why;
  if (uri == nullptr || !FailureOfLoadError(error, &why)) return FALSE;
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

void TBrowserWindow::OnClose(WebKitWebView*, gpointer self) {
  static_cast<TBrowserWindow*>(self)->ScriptClosedWindow();
}

void TBrowserWindow::OnCrashed(WebKitWebView* view, WebKitWebProcessTerminationReason,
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
  const char* uri = webkit_web_view_get_uri(view);
  ShowLoadFailure(view, LoadFailure::kCrashed, uri != nullptr ? uri : "");
}

void TBrowserWindow::OnHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                                      gpointer self) {
  static_cast<TBrowserWindow*>(self)->WebBrowser1CommandStateChange();
}

gboolean TBrowserWindow::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
  if (event->keyval == GDK_KEY_F5) {
    static_cast<TBrowserWindow*>(self)->btnRefreshClick();
    return TRUE;
  }
  return static_cast<TBrowserWindow*>(self)->CommandKey(event) ? TRUE : FALSE;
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
  if (steps < 0) self->ZoomIn();
  if (steps > 0) self->ZoomOut();
  return TRUE;
}

gboolean TBrowserWindow::OnPrint(WebKitWebView* view, WebKitPrintOperation* operation,
                                 gpointer self) {
  // The page's window.print(): the same dialog as Ctrl+P, with the settings
  // kept from the last one.
  forms::PrintPage(view, static_cast<TBrowserWindow*>(self)->Window(), operation);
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

GtkWidget* TBrowserWindow::OnCreate(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
  TBrowserWindow* popup = static_cast<TBrowserWindow*>(data)->OpenPopup(view);
  return GTK_WIDGET(popup->Browser());
}

}  // namespace sitebox::forms
