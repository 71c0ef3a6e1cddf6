#include "browser_window.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "browser/window_commands.h"
#include "features/page_printer.h"
#include "gui_guard.h"
#include "shell/shell_icons.h"
#include "window_geometry.h"

// The window's chrome: the band with the toolbar, the address box and Go,
// the status bar with its progress bar, and their layout.

namespace sitebox::forms {

namespace {

// Both the width and the height requested for a toolbar button, and the least height
// RelayoutToolbar gives the panel.
constexpr int kButtonSize = 52;
constexpr int kImageSize = 32;

GtkWidget* ImageWidget(ShellImage which, int size) {
  return NewShellImageWidget(which, size);
}

// The provider belongs to the screen, not to a window, so the static flag keeps later windows from
// adding the same rules again. The rules match only inside a widget with the class sitebox-chrome.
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
  // The screen keeps its own reference, so the local one can go.
  g_object_unref(css);
}

}  // namespace

// Appends the item, so the order of the calls is the order of the buttons from left to right.
// `image` is cast to ShellImage unchecked and must be one of its values. tlbToolbar must exist
// already.
GtkToolItem* TBrowserWindow::AddToolButton(GtkToolItem* item, const char* caption, int image) {
  gtk_tool_button_set_label(GTK_TOOL_BUTTON(item), caption);
  gtk_tool_button_set_icon_widget(GTK_TOOL_BUTTON(item),
                                  ImageWidget(static_cast<ShellImage>(image), kImageSize));
  gtk_widget_set_size_request(GTK_WIDGET(item), kButtonSize, kButtonSize);
  gtk_toolbar_insert(GTK_TOOLBAR(tlbToolbar), item, -1);
  return item;
}

void TBrowserWindow::BuildChrome() {
  InstallStyle();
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
  // Below it, the notice of a print that could not be sent, hidden until one.
  printNotice_ = NewPrintNotice();
  gtk_box_pack_start(GTK_BOX(body), printNotice_, FALSE, FALSE, 0);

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
  SetShellEntryIcon(GTK_ENTRY(entry), ShellImage::kPage, 16);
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
  // The buttons run the window's actions, whose enabled state greys them.
  const std::pair<GtkToolItem*, std::string_view> buttons[] = {
      {btnBack, window_action::kBack},       {btnForward, window_action::kForward},
      {btnRefresh, window_action::kRefresh}, {btnStop, window_action::kStop},
      {btnHome, window_action::kHome},       {go, window_action::kGo},
  };
  for (const auto& [button, action] : buttons) {
    actions_.AttachButton(GTK_TOOL_BUTTON(button), action);
  }
  g_signal_connect(entry, "key-press-event", G_CALLBACK(Guard<OnAddressKey>), this);
  g_signal_connect(cboAddress, "changed", G_CALLBACK(Guard<OnAddressChanged>), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(Guard<OnKeyPress>), this);

  gtk_widget_show_all(body);
  GtkRequisition address;
  gtk_widget_get_preferred_size(cboAddress, &address, nullptr);
  addressHeight_ = address.height;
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
  // A natural height of 46 gives 52, one of 60 stays 60. The width of -1 leaves the panel's width
  // to the box.
  gtk_widget_set_size_request(pnlToolbar, -1, std::max(natural.height, kButtonSize));
  // An unchanged height request causes no new layout by itself. Queueing one makes FormResize run
  // even when only the toolbar's width has changed.
  gtk_widget_queue_resize(pnlToolbar);
}

// The entry is the combo box's child and belongs to it; callers must not free it.
GtkWidget* TBrowserWindow::AddressEntry() const {
  return gtk_bin_get_child(GTK_BIN(cboAddress));
}

std::string TBrowserWindow::AddressText() const {
  return gtk_entry_get_text(GTK_ENTRY(AddressEntry()));
}

// Setting the text emits "changed" before the call returns. The flag is up for just that time, so
// a handler can tell the program's writes from the user's typing.
void TBrowserWindow::SetAddressText(const std::string& text) {
  updatingAddress_ = true;
  gtk_entry_set_text(GTK_ENTRY(AddressEntry()), text.c_str());
  updatingAddress_ = false;
}

// The string belongs to the label and is valid only until the text next changes; copy it to keep
// it.
const char* TBrowserWindow::StatusText() const {
  return gtk_label_get_text(GTK_LABEL(statusText));
}

std::vector<std::string> TBrowserWindow::VisibleButtonCaptions() const {
  std::vector<std::string> out;
  const int n = gtk_toolbar_get_n_items(GTK_TOOLBAR(tlbToolbar));
  for (int i = 0; i < n; ++i) {
    GtkToolItem* item = gtk_toolbar_get_nth_item(GTK_TOOLBAR(tlbToolbar), i);
    // Separators are no tool buttons and are skipped. The test reads the button's own flag, so a
    // button counts even while the whole band is hidden.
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
  if (gtk_widget_get_visible(cboAddress) && addressMin.height > 0) {
    addressHeight_ = addressMin.height;
  }
  in.addressHeight = addressHeight_;
  const BandLayout layout = LayoutBand(in);
  // Moving a child inside its own allocation handler queues another layout
  // pass; only real changes are applied so that the passes settle. The panel
  // has allocated its children already, before this handler, at their old
  // places, and the pass a move queues from here is not always run: a window
  // shown again from the tray is allocated first at its natural width while
  // unmapped and then at its real one, and the Go bar kept the narrow
  // window's place over the buttons. So each part is also given its
  // allocation here, as the panel itself gives it (its place, its requested
  // size).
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
    if (!gtk_widget_get_visible(w)) return;
    GtkRequisition wanted;
    gtk_widget_get_preferred_size(w, &wanted, nullptr);
    GtkAllocation now;
    gtk_widget_get_allocation(w, &now);
    GtkAllocation due{r.left, r.top, wanted.width, wanted.height};
    if (now.x != due.x || now.y != due.y || now.width != due.width || now.height != due.height) {
      gtk_widget_size_allocate(w, &due);
    }
  };
  if (!gtk_widget_get_visible(tlbGo)) gtk_widget_show(tlbGo);
  place(tlbGo, layout.go, false);
  place(cboAddress, layout.address, true);
}

void TBrowserWindow::WebBrowser1CommandStateChange() {
  commandStateKnown_ = true;
  // Back stays disabled while BackIsWarmUp holds, even if WebKit has an entry to go back to.
  actions_.SetEnabled(window_action::kBack,
                      webkit_web_view_can_go_back(WebBrowser1) && !BackIsWarmUp());
  actions_.SetEnabled(window_action::kForward, webkit_web_view_can_go_forward(WebBrowser1));
}

void TBrowserWindow::WebBrowser1ProgressChange(double progress, double progressMax) {
  // A load reports 0 to 100, and its end reports -1, which hides the bar and gives panel 1 its
  // sunken frame back.
  if (progress > 0) {
    gtk_frame_set_shadow_type(GTK_FRAME(statusPanel1), GTK_SHADOW_NONE);
    gtk_widget_show(ProgressBar1);
  } else {
    gtk_frame_set_shadow_type(GTK_FRAME(statusPanel1), GTK_SHADOW_IN);
    gtk_widget_hide(ProgressBar1);
  }
  // 45 of 100 sets 0.45, and anything past the maximum is held at 1.0. With a maximum of 0 the bar
  // shows but keeps its last fraction, which avoids a division by zero.
  if (progressMax > 0 && progress > 0) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(ProgressBar1),
                                  std::min(1.0, progress / progressMax));
  }
}

void TBrowserWindow::WebBrowser1StatusTextChange(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(statusText), text.c_str());
}

// The text lasts until the next change of mouse target, which writes the link's address or an
// empty text over it.
void TBrowserWindow::ShowStatus(const std::string& text) {
  WebBrowser1StatusTextChange(text);
}

// Takes a fraction from 0 to 1; a negative one hides the bar. Zero is handled here rather than
// passed on, because WebBrowser1ProgressChange would hide the bar for it, while here it shows an
// empty one.
void TBrowserWindow::ShowProgress(double fraction) {
  if (fraction < 0) {
    WebBrowser1ProgressChange(-1, 100);
  } else {
    gtk_frame_set_shadow_type(GTK_FRAME(statusPanel1), GTK_SHADOW_NONE);
    gtk_widget_show(ProgressBar1);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(ProgressBar1), std::min(1.0, fraction));
  }
}

}  // namespace sitebox::forms
