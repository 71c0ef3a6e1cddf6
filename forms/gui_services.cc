#include "gui_services.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "config_text.h"
#include "shell_icons.h"
#include "shell_texts.h"

namespace sitebox::forms {

namespace {
std::string g_appTitle(kBuiltinTitle);
GtkWindow* g_mainWindow = nullptr;
std::optional<int> g_nextAnswer;
// The modal dialogs on screen, innermost last, so that the end of the
// program can answer them instead of waiting for the user.
std::vector<GtkDialog*> g_modal;
bool g_modalEnded = false;
}  // namespace

bool DisplayAvailable() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

const std::string& AppTitle() {
  return g_appTitle;
}
void SetAppTitle(const std::string& title) {
  g_appTitle = title;
}

GtkWindow* MainWindow() {
  return g_mainWindow;
}
void SetMainWindow(GtkWindow* window) {
  g_mainWindow = window;
}

void ShowErrorBox(const std::string& message) {
  if (DisplayAvailable()) MsgBox(message, MB_ICONERROR);
}

void SetNextMsgBoxAnswer(std::optional<int> answer) {
  g_nextAnswer = answer;
}

int MsgBox(const std::string& text, std::uint32_t flags) {
  if (g_nextAnswer) {
    const int answer = *g_nextAnswer;
    g_nextAnswer.reset();
    return answer;
  }
  GtkMessageType type = GTK_MESSAGE_OTHER;
  if (flags & MB_ICONINFORMATION) {
    type = GTK_MESSAGE_INFO;
  } else if ((flags & MB_ICONWARNING) == MB_ICONWARNING) {
    type = GTK_MESSAGE_WARNING;
  } else if (flags & MB_ICONQUESTION) {
    type = GTK_MESSAGE_QUESTION;
  } else if (flags & MB_ICONERROR) {
    type = GTK_MESSAGE_ERROR;
  }
  GtkWidget* dialog = gtk_message_dialog_new(g_mainWindow, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), MsgBoxCaption(flags, g_appTitle).c_str());
  // Button texts as the system's own boxes show them here.
  switch (flags & 0xF) {
    case MB_OKCANCEL:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "确定", IDOK, "取消", IDCANCEL, nullptr);
      break;
    case MB_YESNO:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "是(_Y)", IDYES, "否(_N)", IDNO, nullptr);
      break;
    case MB_YESNOCANCEL:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "是(_Y)", IDYES, "否(_N)", IDNO, "取消", IDCANCEL,
                             nullptr);
      break;
    default:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "确定", IDOK, nullptr);
      break;
  }
  if (g_mainWindow == nullptr || !gtk_widget_get_visible(GTK_WIDGET(g_mainWindow))) {
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  }
  int answer = RunModal(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (answer < 0) {  // closed by the window's close button or Escape
    answer = (flags & 0xF) == MB_YESNO ? IDNO : (flags & 0xF) == MB_OK ? IDOK : IDCANCEL;
  }
  return answer;
}

GtkWidget* NewFixedDialog(const std::string& title, int width, int height, GtkWidget** fixed) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(GTK_WINDOW(dialog), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_style_context_add_class(gtk_widget_get_style_context(dialog), "sitebox-chrome");
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 0);
  gtk_box_set_spacing(GTK_BOX(content), 0);
  *fixed = gtk_fixed_new();
  gtk_widget_set_size_request(*fixed, width, height);
  gtk_box_pack_start(GTK_BOX(content), *fixed, TRUE, TRUE, 0);
  return dialog;
}

int RunModal(GtkDialog* dialog) {
  if (g_modalEnded) return GTK_RESPONSE_DELETE_EVENT;
  g_modal.push_back(dialog);
  const int answer = gtk_dialog_run(dialog);
  g_modal.erase(std::find(g_modal.begin(), g_modal.end(), dialog));
  return g_modalEnded ? GTK_RESPONSE_DELETE_EVENT : answer;
}

void EndModalLoops() {
  g_modalEnded = true;
  // Innermost first: an outer loop returns only after the inner ones have.
  const std::vector<GtkDialog*> open(g_modal.rbegin(), g_modal.rend());
  for (GtkDialog* d : open) gtk_dialog_response(d, GTK_RESPONSE_DELETE_EVENT);
}

void AllowModalLoops() {
  g_modalEnded = false;
}

bool ModalLoopsEnded() {
  return g_modalEnded;
}

GtkDialog* TopModalDialog() {
  return g_modal.empty() ? nullptr : g_modal.back();
}

void ReportHandlerError(const std::string& message) {
  // Also on standard error, for whoever started the product from a shell,
  // and for the time after the end was asked for, when no box shows.
  std::fprintf(stderr, "sitebox: %s\n", message.c_str());
  try {
    MsgBox(message, MB_ICONERROR);
  } catch (...) {
    // Nothing is left to report with.
  }
}

void SetBusy(bool busy, GtkWidget* control) {
  if (control != nullptr) gtk_widget_set_sensitive(control, !busy);
  GdkDisplay* display = gdk_display_get_default();
  GdkCursor* cursor = busy ? gdk_cursor_new_from_name(display, "wait") : nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l != nullptr; l = l->next) {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(l->data));
    if (w != nullptr) gdk_window_set_cursor(w, cursor);
  }
  g_list_free(windows);
  if (cursor != nullptr) g_object_unref(cursor);
  ProcessMessages();
}

void ProcessMessages() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

bool TrayHostExists() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const std::string name =
      "_NET_SYSTEM_TRAY_S" +
      std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
  const Atom atom = XInternAtom(x, name.c_str(), False);
  return XGetSelectionOwner(x, atom) != None;
}

GdkPixbuf* NewAppIcon(int size) {
  return NewShellImage(ShellImage::kApp, size);
}

}  // namespace sitebox::forms
