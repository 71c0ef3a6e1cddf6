#include "BrowserForm.h"

#include "gui_guard.h"
#include "trace.h"

namespace sitebox::forms {

namespace {
std::set<TfrmBrowser*> g_open;
}

const std::set<TfrmBrowser*>& TfrmBrowser::Open() {
  return g_open;
}

void TfrmBrowser::CloseAll() {
  while (!g_open.empty()) delete *g_open.begin();
}

TfrmBrowser* TfrmBrowser::Create(WebKitWebView* related, HomeFn home) {
  return new TfrmBrowser(related, std::move(home));
}

TfrmBrowser::TfrmBrowser(WebKitWebView* related, HomeFn home)
    : TBrowserWindow(related, false), home_(std::move(home)) {
  g_open.insert(this);
  FormCreate();
}

TfrmBrowser::~TfrmBrowser() {
  g_open.erase(this);
}

void TfrmBrowser::FormCreate() {
  gtk_window_set_title(Window(), "");
  // Not transient for the main window: a pop-up has its own taskbar entry and
  // is neither hidden nor minimised with the main window.
  gtk_window_set_transient_for(Window(), nullptr);
  g_signal_connect(WebBrowser1, "ready-to-show", G_CALLBACK(Guard<OnReadyToShow>), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(Guard<OnDelete>), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(Guard<OnMapped>), this);
}

void TfrmBrowser::OnReadyToShow(WebKitWebView*, gpointer self) {
  static_cast<TfrmBrowser*>(self)->PlaceFromFeatures();
}

void TfrmBrowser::PlaceFromFeatures() {
  if (placed_) return;
  placed_ = true;
  WebKitWindowProperties* props = webkit_web_view_get_window_properties(WebBrowser1);
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(props, &geometry);
  // WebKit leaves a coordinate the page did not give at 0, so a page that
  // asks for exactly (0, 0) opens like one that asked for no position.
  request_.hasPosition = geometry.x != 0 || geometry.y != 0;
  request_.hasSize = geometry.width > 0 && geometry.height > 0;
  request_.left = geometry.x;
  request_.top = geometry.y;
  request_.width = geometry.width;
  request_.height = geometry.height;
  request_.menubar = webkit_window_properties_get_menubar_visible(props);
  request_.toolbar = webkit_window_properties_get_toolbar_visible(props);
  request_.locationbar = webkit_window_properties_get_locationbar_visible(props);
  request_.statusbar = webkit_window_properties_get_statusbar_visible(props);

  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  GtkRequisition band, status;
  gtk_widget_get_preferred_size(CoolBar1, nullptr, &band);
  gtk_widget_get_preferred_size(StatusBar1, nullptr, &status);
  placement_ = PlacePopup(request_, screen.width, screen.height, band.height, status.height, 0, 0);
  gtk_widget_set_visible(CoolBar1, placement_.showBand);
  gtk_widget_set_visible(StatusBar1, placement_.showStatus);
  gtk_window_set_default_size(Window(), placement_.clientWidth, placement_.clientHeight);
  gtk_window_move(Window(), placement_.frame.left, placement_.frame.top);
  gtk_widget_show(window_);
}

gboolean TfrmBrowser::OnMapped(GtkWidget*, GdkEvent*, gpointer self) {
  // The window manager's frame is known only some time after the window is
  // on screen (it reparents the window and then says how wide its frame
  // is); the outer size of a window without a requested size is then
  // corrected. A busy machine can take longer than the first look, so it is
  // looked for again for a while; a window that gets no frame at all is
  // simply left as placed.
  auto* popup = static_cast<TfrmBrowser*>(self);
  popup->frameLooks_ = 0;
  g_timeout_add(150,
                Guard<[](gpointer data) -> gboolean {
                  constexpr int kLooks = 20;
                  auto* popup = static_cast<TfrmBrowser*>(data);
                  if (!g_open.contains(popup)) return G_SOURCE_REMOVE;
                  const bool known = popup->CorrectForFrame();
                  return known || ++popup->frameLooks_ >= kLooks ? G_SOURCE_REMOVE
                                                                 : G_SOURCE_CONTINUE;
                },
                      G_SOURCE_REMOVE>,
                self);
  return FALSE;
}

bool TfrmBrowser::CorrectForFrame() {
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (gdkWindow == nullptr) return false;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdkWindow, &frame);
  const int extraW = frame.width - gdk_window_get_width(gdkWindow);
  const int extraH = frame.height - gdk_window_get_height(gdkWindow);
  GtkRequisition band, status;
  gtk_widget_get_preferred_size(CoolBar1, nullptr, &band);
  gtk_widget_get_preferred_size(StatusBar1, nullptr, &status);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  placement_ =
      PlacePopup(request_, screen.width, screen.height, band.height, status.height, extraW, extraH);
  gtk_window_resize(Window(), placement_.clientWidth, placement_.clientHeight);
  gtk_window_move(Window(), placement_.frame.left, placement_.frame.top);
  if (TraceEnabled()) {
    const Rect& f = placement_.frame;
    Trace("popup-placed", std::to_string(f.left) + " " + std::to_string(f.top) + " " +
                              std::to_string(f.width) + " " + std::to_string(f.height));
  }
  return extraW > 0 || extraH > 0;
}

void TfrmBrowser::WebBrowser1TitleChange(const std::string& title) {
  // Only the pop-up's own caption follows its page; the program's title stays.
  TBrowserWindow::WebBrowser1TitleChange(title);
}

void TfrmBrowser::ScriptClosedWindow() {
  // Deleting inside WebKit's signal would free the view under it.
  g_idle_add(Guard<[](gpointer data) -> gboolean {
               auto* popup = static_cast<TfrmBrowser*>(data);
               if (g_open.contains(popup)) delete popup;
               return G_SOURCE_REMOVE;
             }>,
             this);
}

gboolean TfrmBrowser::OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<TfrmBrowser*>(self)->ScriptClosedWindow();
  return TRUE;
}

}  // namespace sitebox::forms
