/*
 * Builds a hidden row of search widgets and drives WebKit's find controller for one view. Search
 * asks the controller for a count and a search; the answers come back later as signals, and
 * OnCounted or OnFailed then updates position_ and the label. FindNext and FindPrevious move the
 * controller and position_ together, so the label follows without a new count.
 */
#include "find_bar.h"

#include "gui_guard.h"
#include "shell_texts.h"

namespace sitebox::forms {

namespace {
constexpr guint32 kOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// The engine counts at most this many matches and highlights them all.
constexpr guint kMaxMatches = 1000;

// A click on the button does not take the focus, so typing stays in the entry. The caption is
// copied because GTK needs a terminated string.
GtkWidget* Button(const std::string_view caption) {
  GtkWidget* b = gtk_button_new_with_label(std::string(caption).c_str());
  gtk_widget_set_can_focus(b, FALSE);
  gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
  return b;
}
}  // namespace

TFindBar::TFindBar(WebKitWebView* view)
    : view_(view), finder_(webkit_web_view_get_find_controller(view)) {
  bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_set_name(bar_, "FindBar");
  gtk_container_set_border_width(GTK_CONTAINER(bar_), 2);
  gtk_box_pack_start(GTK_BOX(bar_), gtk_label_new(std::string(caption::kFindLabel).c_str()), FALSE,
                     FALSE, 2);
  edtFind = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(edtFind), 24);
  gtk_box_pack_start(GTK_BOX(bar_), edtFind, FALSE, FALSE, 0);
  btnNext = Button(caption::kFindNext);
  btnPrevious = Button(caption::kFindPrevious);
  gtk_box_pack_start(GTK_BOX(bar_), btnNext, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar_), btnPrevious, FALSE, FALSE, 0);
  lblCount = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(bar_), lblCount, FALSE, FALSE, 6);
  btnClose = Button(caption::kFindClose);
  gtk_box_pack_end(GTK_BOX(bar_), btnClose, FALSE, FALSE, 0);
  gtk_widget_show_all(bar_);
  // The order matters: show_all first makes the children visible, then the bar opts out, so a
  // later show_all on the window leaves it hidden and Show has to show bar_ alone.
  gtk_widget_set_no_show_all(bar_, TRUE);
  gtk_widget_hide(bar_);

  g_signal_connect_swapped(btnNext, "clicked",
                           G_CALLBACK(Guard<[](TFindBar* f) { f->FindNext(); }>), this);
  g_signal_connect_swapped(btnPrevious, "clicked",
                           G_CALLBACK(Guard<[](TFindBar* f) { f->FindPrevious(); }>), this);
  g_signal_connect_swapped(btnClose, "clicked", G_CALLBACK(Guard<[](TFindBar* f) { f->Close(); }>),
                           this);
  g_signal_connect_swapped(edtFind, "search-changed",
                           G_CALLBACK(Guard<[](TFindBar* f) { f->Search(); }>), this);
  g_signal_connect(edtFind, "key-press-event", G_CALLBACK(Guard<OnKey>), this);
  g_signal_connect(finder_, "counted-matches", G_CALLBACK(Guard<OnCounted>), this);
  g_signal_connect(finder_, "failed-to-find-text", G_CALLBACK(Guard<OnFailed>), this);
}

TFindBar::~TFindBar() {
  // The controller belongs to the view and can outlive the bar; a signal arriving later would
  // otherwise reach a dead object.
  g_signal_handlers_disconnect_by_data(finder_, this);
}

void TFindBar::Show() {
  gtk_widget_show(bar_);
  gtk_widget_grab_focus(edtFind);
  gtk_editable_select_region(GTK_EDITABLE(edtFind), 0, -1);
}

void TFindBar::Close() {
  webkit_find_controller_search_finish(finder_);
  gtk_widget_hide(bar_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void TFindBar::SetText(const std::string& text) {
  gtk_entry_set_text(GTK_ENTRY(edtFind), text.c_str());
  // The entry reports a change only after a typing pause; a set text is
  // searched at once.
  Search();
}

void TFindBar::Search() {
  const char* text = gtk_entry_get_text(GTK_ENTRY(edtFind));
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(finder_);
    position_.Clear();
    // An empty entry blanks the label directly instead of showing the text ShowCount would build.
    gtk_label_set_text(GTK_LABEL(lblCount), "");
    return;
  }
  // Both calls only start the work. They share text and options so that the count fits the
  // highlighted matches; the label keeps its old text until a signal answers.
  webkit_find_controller_count_matches(finder_, text, kOptions, kMaxMatches);
  webkit_find_controller_search(finder_, text, kOptions, kMaxMatches);
}

void TFindBar::FindNext() {
  if (position_.Count() == 0) return;
  webkit_find_controller_search_next(finder_);
  // The controller does not tell which match it selected, so position_ must step once for each
  // move, or the label drifts from the page.
  position_.Next();
  ShowCount();
}

void TFindBar::FindPrevious() {
  if (position_.Count() == 0) return;
  webkit_find_controller_search_previous(finder_);
  position_.Previous();
  ShowCount();
}

std::string TFindBar::CountText() const {
  // Copied, because the label frees its string when the next text is set.
  return gtk_label_get_text(GTK_LABEL(lblCount));
}

void TFindBar::ShowCount() {
  gtk_label_set_text(GTK_LABEL(lblCount),
                     FindCountText(position_.Index(), position_.Count()).c_str());
}

void TFindBar::OnCounted(WebKitFindController*, guint count, gpointer data) {
  auto* self = static_cast<TFindBar*>(data);
  self->position_.Found(static_cast<int>(count));
  self->ShowCount();
}

void TFindBar::OnFailed(WebKitFindController*, gpointer data) {
  auto* self = static_cast<TFindBar*>(data);
  self->position_.Clear();
  self->ShowCount();
}

gboolean TFindBar::OnKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<TFindBar*>(data);
  // Only Shift is looked at: Shift with the keypad's Enter goes back, Ctrl with Enter still goes
  // forward.
  const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      if (shift) {
        self->FindPrevious();
      } else {
        self->FindNext();
      }
      // TRUE keeps the key from the entry's own handling; the default case lets it through as
      // typing.
      return TRUE;
    case GDK_KEY_Escape:
      self->Close();
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace sitebox::forms
