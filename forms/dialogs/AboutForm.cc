/*
 * Builds a fixed-layout dialog once, fills and centres its text at each showing, and runs it
 * modally. The constructor places the widgets and leaves three labels empty; FormShow sets their
 * text first and only then measures them. A link is an event box around a label, and the label
 * carries what a click needs as object data: "text", the string shown, and "click", the number of
 * its target. The static mouse handlers read these, so they need no pointer to the form. The
 * buttons only send a dialog response, which ShowModal acts on after the modal run returns.
 */
#include "AboutForm.h"

#include "KelClass.h"
#include "gui_dialogs.h"
#include "gui_guard.h"
#include "shell/app_icon.h"
#include "shell_texts.h"
#include "window_geometry.h"

#ifndef SITEBOX_WEBSITE_URL
// These four go together: the guard tests the URL alone, so a build that defines it must define
// the other three as well.
#define SITEBOX_WEBSITE_URL "https://www.example.com/"
#define SITEBOX_WEBSITE_TEXT "www.example.com"
#define SITEBOX_CONTACT_EMAIL "contact@example.com"
#define SITEBOX_COPYRIGHT_HOLDER "Example Software"
#endif

namespace sitebox::forms {

namespace {

constexpr int kClientWidth = 295;
constexpr int kClientHeight = 194;
// The logs' line below the site's, when there is one.
constexpr int kLogsLine = 17;
constexpr int kIconSize = 32;

GtkWidget* Label(const char* text) {
  GtkWidget* l = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  return l;
}

// Replaces the whole markup, taking the string from the label's "text" data, which must be set
// before the first call. The escaping keeps a folder name with & or < from being read as markup.
void SetLinkColour(GtkWidget* label, const char* colour) {
  const char* text = static_cast<const char*>(g_object_get_data(G_OBJECT(label), "text"));
  char* markup = g_markup_printf_escaped("<span foreground=\"%s\" underline=\"single\">%s</span>",
                                         colour, text);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
}

// A label that looks like a link: blue and underlined, red while the left
// button is down on it, with the hand cursor.
GtkWidget* LinkLabel(const char* text, GtkWidget** labelOut) {
  GtkWidget* box = gtk_event_box_new();
  // Without a visible window the box only catches events, so the white panel shows through behind
  // the text.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
  GtkWidget* label = gtk_label_new(nullptr);
  // The label owns this copy and frees it with itself, so the caller's string need not outlive the
  // call.
  g_object_set_data_full(G_OBJECT(label), "text", g_strdup(text), g_free);
  SetLinkColour(label, "blue");
  gtk_container_add(GTK_CONTAINER(box), label);
  g_signal_connect(box, "realize", G_CALLBACK(Guard<[](GtkWidget* w, gpointer) {
                     // The cursor waits for "realize" because the widget has no GdkWindow before
                     // it.
                     GdkCursor* hand =
                         gdk_cursor_new_from_name(gtk_widget_get_display(w), "pointer");
                     gdk_window_set_cursor(gtk_widget_get_window(w), hand);
                     // The window keeps its own reference. A cursor theme without "pointer" gives
                     // null, which leaves the inherited cursor.
                     if (hand != nullptr) g_object_unref(hand);
                   }>),
                   nullptr);
  *labelOut = label;
  return box;
}

}  // namespace

namespace {
// GTK's predefined responses are all negative, so a positive number cannot be mistaken for OK or
// the close button.
constexpr int kCheckUpdateResponse = 1;
}  // namespace

TfrmAbout::TfrmAbout(std::string title, std::string version, std::string year,
                     std::function<void()> checkForUpdates, std::string logFolder)
    : AboutTitle(std::move(title)),
      AboutVersion(std::move(version)),
      AboutYear(std::move(year)),
      checkForUpdates_(std::move(checkForUpdates)),
      logFolder_(std::move(logFolder)) {
  // Tests the member, as the parameter has been moved from. With a log folder the client height is
  // 194 + 17 = 211, the panel's 147 + 17 = 164, and the buttons move from 163 to 180.
  const int extra = logFolder_.empty() ? 0 : kLogsLine;
  dialog_ = NewFixedDialog("About", kClientWidth, kClientHeight + extra, &fixed_);

  // The white panel with its frame.
  GtkWidget* panel = gtk_drawing_area_new();
  SetFixedSize(panel, 282, 147 + extra);
  g_signal_connect(panel, "draw",
                   G_CALLBACK(Guard<[](GtkWidget* w, cairo_t* cr, gpointer) -> gboolean {
                     const int wd = gtk_widget_get_allocated_width(w);
                     const int ht = gtk_widget_get_allocated_height(w);
                     cairo_set_source_rgb(cr, 1, 1, 1);
                     cairo_paint(cr);
                     cairo_set_line_width(cr, 1);
                     cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
                     // The half-pixel offset puts a one-pixel line exactly on a pixel row: at a
                     // width of 282 the sides run at 0.5 and 281.5 and fill columns 0 and 281.
                     cairo_rectangle(cr, 0.5, 0.5, wd - 1, ht - 1);
                     cairo_stroke(cr);
                     cairo_set_source_rgb(cr, 1, 1, 1);
                     cairo_rectangle(cr, 1.5, 1.5, wd - 3, ht - 3);
                     cairo_stroke(cr);
                     return FALSE;
                   }>),
                   nullptr);
  // Goes in before the icon and the labels: a GtkFixed draws its children in the order they were
  // added, so a later panel would cover them.
  PutFixed(fixed_, panel, 7, 7);

  GdkPixbuf* icon = NewAppIcon(FixedScaled(kIconSize));
  imgIcon = gtk_image_new_from_pixbuf(icon);
  // The image holds its own reference to the pixbuf.
  g_object_unref(icon);
  PutFixed(fixed_, imgIcon, 14, 19);

  lblTitle = gtk_label_new(nullptr);
  // The left of 0 is provisional, here and for the next two labels. FormShow moves them and
  // repeats their tops (27, 56, 74), so a changed top must be changed there too.
  PutFixed(fixed_, lblTitle, 0, 27);
  lblVersion = gtk_label_new(nullptr);
  gtk_widget_set_name(lblVersion, "lblVersion");
  PutFixed(fixed_, lblVersion, 0, 56);
  lblCopyright = gtk_label_new(nullptr);
  PutFixed(fixed_, lblCopyright, 0, 74);

  PutFixed(fixed_, Label("Our Mail:"), 47, 105);
  GtkWidget* mail = nullptr;
  GtkWidget* mailBox = LinkLabel(SITEBOX_CONTACT_EMAIL, &mail);
  PutFixed(fixed_, mailBox, 96, 105);
  PutFixed(fixed_, Label("Our Site:"), 47, 122);
  GtkWidget* site = nullptr;
  GtkWidget* siteBox = LinkLabel(SITEBOX_WEBSITE_TEXT, &site);
  PutFixed(fixed_, siteBox, 96, 122);
  for (GtkWidget* box : {mailBox, siteBox}) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(box));
    g_signal_connect(box, "button-press-event", G_CALLBACK(Guard<LabelMouseDown>), label);
    g_signal_connect(box, "button-release-event", G_CALLBACK(Guard<LabelMouseUp>), label);
  }
  // Small numbers stored as pointers and never dereferenced: 1 writes a mail, 3 opens the log
  // folder, and LabelMouseUp takes anything else as the site.
  g_object_set_data(G_OBJECT(mail), "click", reinterpret_cast<gpointer>(1));
  g_object_set_data(G_OBJECT(site), "click", reinterpret_cast<gpointer>(2));
  if (!logFolder_.empty()) {
    // PHP's errors and the jobs' runs, which the user hands to the author
    // when the site misbehaves: the folder's path, cut in the middle where
    // the box is too narrow for it, whole in its tip; a click opens it.
    PutFixed(fixed_, Label("Logs:"), 47, 139);
    GtkWidget* logsBox = LinkLabel(logFolder_.c_str(), &lblLogs_);
    gtk_widget_set_name(lblLogs_, "lblLogs");
    gtk_label_set_ellipsize(GTK_LABEL(lblLogs_), PANGO_ELLIPSIZE_MIDDLE);
    // Ellipsizing needs a bounded width: 96 + 180 = 276 stays inside the panel's right edge at 7 +
    // 282 = 289.
    SetFixedSize(lblLogs_, 180, -1);
    gtk_widget_set_tooltip_text(logsBox, logFolder_.c_str());
    PutFixed(fixed_, logsBox, 96, 139);
    g_signal_connect(logsBox, "button-press-event", G_CALLBACK(Guard<LabelMouseDown>), lblLogs_);
    g_signal_connect(logsBox, "button-release-event", G_CALLBACK(Guard<LabelMouseUp>), lblLogs_);
    g_object_set_data(G_OBJECT(lblLogs_), "click", reinterpret_cast<gpointer>(3));
  }

  GtkWidget* ok = gtk_button_new_with_label("OK");
  SetFixedSize(ok, 74, 23);
  PutFixed(fixed_, ok, 110, 163 + extra);
  gtk_widget_set_can_default(ok, TRUE);
  g_signal_connect_swapped(
      ok, "clicked",
      G_CALLBACK(Guard<[](GtkDialog* d) { gtk_dialog_response(d, GTK_RESPONSE_OK); }>), dialog_);
  // Without a callback btnCheckUpdate_ stays null, and so does what CheckUpdateButton returns.
  if (checkForUpdates_) {
    // Beside OK; the check itself runs once the box has closed, and its
    // outcome shows in the main window.
    btnCheckUpdate_ = gtk_button_new_with_label(std::string(caption::kCheckUpdate).c_str());
    gtk_widget_set_name(btnCheckUpdate_, "btnCheckUpdate");
    SetFixedSize(btnCheckUpdate_, 88, 23);
    PutFixed(fixed_, btnCheckUpdate_, 199, 163 + extra);
    g_signal_connect_swapped(
        btnCheckUpdate_, "clicked",
        G_CALLBACK(Guard<[](GtkDialog* d) { gtk_dialog_response(d, kCheckUpdateResponse); }>),
        dialog_);
  }
  gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dialog_)));
  // Makes Enter press OK; GTK requires the can-default flag set above and a button already inside
  // its window.
  gtk_widget_grab_default(ok);
  gtk_widget_grab_focus(ok);
}

TfrmAbout::~TfrmAbout() {
  // Destroys the child widgets too, so pointers obtained from the accessors end here.
  gtk_widget_destroy(dialog_);
}

void TfrmAbout::FormShow() {
  gtk_label_set_text(GTK_LABEL(lblTitle), AboutTitle.c_str());
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  // Pango counts sizes in 1/1024 of a point, so this is 10 points.
  pango_attr_list_insert(attrs, pango_attr_size_new(10 * PANGO_SCALE));
  gtk_label_set_attributes(GTK_LABEL(lblTitle), attrs);
  pango_attr_list_unref(attrs);
  gtk_label_set_text(GTK_LABEL(lblVersion), ("Version " + AboutVersion).c_str());
  gtk_label_set_text(GTK_LABEL(lblCopyright),
                     CopyrightNotice(AboutYear, SITEBOX_COPYRIGHT_HOLDER).c_str());
  // Title, version and notice are centred; the icon stands 10 pixels before
  // the title. The labels' widths are the toolkit's, in the dialog's
  // pixels; the rest is of the 96-dpi layout and grows with the text.
  auto centre = [&](GtkWidget* label, int top) {
    GtkRequisition size;
    gtk_widget_get_preferred_size(label, nullptr, &size);
    const int left = CentreOffset(FixedScaled(kClientWidth), size.width);
    gtk_fixed_move(GTK_FIXED(fixed_), label, left, FixedScaled(top));
    return left;
  };
  const int titleLeft = centre(lblTitle, 27);
  // titleLeft is already in the dialog's pixels and is not scaled again. At 96 dpi a title
  // starting at 100 puts the icon at 100 - 42 = 58, so it ends at 90.
  gtk_fixed_move(GTK_FIXED(fixed_), imgIcon, titleLeft - FixedScaled(kIconSize + 10),
                 FixedScaled(19));
  centre(lblVersion, 56);
  centre(lblCopyright, 74);
}

void TfrmAbout::ShowModal() {
  FormShow();
  gtk_window_set_transient_for(GTK_WINDOW(dialog_), nullptr);
  const int response = RunModal(GTK_DIALOG(dialog_));
  if (response == kCheckUpdateResponse && checkForUpdates_) {
    // Hidden first, so that the box is off the screen while the callback runs; the dialog itself
    // lives until the destructor.
    gtk_widget_hide(dialog_);
    checkForUpdates_();
  }
}

gboolean TfrmAbout::LabelMouseDown(GtkWidget*, GdkEventButton* event, gpointer label) {
  if (event->button == 1) SetLinkColour(GTK_WIDGET(label), "red");
  return TRUE;
}

// GDK delivers the release to the box that got the press, even when the pointer has left it, so
// the coordinates can be negative or past the size. In a box 100 wide, x = 99 is still a click and
// x = 100 is not.
gboolean TfrmAbout::LabelMouseUp(GtkWidget* box, GdkEventButton* event, gpointer label) {
  if (event->button != 1) return TRUE;
  // A release outside the label turns it blue again too, but is no click.
  SetLinkColour(GTK_WIDGET(label), "blue");
  const int w = gtk_widget_get_allocated_width(box);
  const int h = gtk_widget_get_allocated_height(box);
  if (event->x < 0 || event->y < 0 || event->x >= w || event->y >= h) return TRUE;
  const gpointer click = g_object_get_data(G_OBJECT(label), "click");
  if (click == reinterpret_cast<gpointer>(1)) {
    TKel::MailContact();
  } else if (click == reinterpret_cast<gpointer>(3)) {
    // The full path, even where the label shows it shortened; the string belongs to the label.
    const char* folder = static_cast<const char*>(g_object_get_data(G_OBJECT(label), "text"));
    TKel::ShellOpen(folder);
  } else {
    TKel::ShellOpenUrl(SITEBOX_WEBSITE_URL);
  }
  return TRUE;
}

}  // namespace sitebox::forms
