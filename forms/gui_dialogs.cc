/*
 * Shows the message boxes, pickers and save dialog, and builds the frame for dialogs laid out by
 * coordinates. The folder and file pickers fill a ChooserRequest and pass it to RunChooser, which,
 * like MsgBox, waits in RunModal. RunModal keeps a stack of running dialogs that EndModalLoops
 * answers; from then on it refuses new dialogs until AllowModalLoops is called. Message box,
 * pickers and save dialog each record what they were asked and then look for a one-shot preset
 * answer, so with one set no widget is created. This state lives in file-level variables without a
 * lock, so calls belong on the GTK thread.
 */
#include "gui_dialogs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "KelClass.h"
#include "gui_guard.h"
#include "gui_services.h"
#include "shell_texts.h"

namespace sitebox::forms {

namespace {
// Used once: MsgBox clears it before returning it, so the box after that is shown again.
std::optional<int> g_nextAnswer;
// The modal dialogs on screen, innermost last, so that the end of the
// program can answer them instead of waiting for the user.
std::vector<GtkDialog*> g_modal;
// True from EndModalLoops until AllowModalLoops; while it is set, RunModal reports every dialog as
// closed.
bool g_modalEnded = false;
std::string g_lastMsgBoxText;
std::optional<ChooserAnswer> g_nextChooserAnswer;
ChooserRequest g_lastChooser;

// The window a picker belongs to: the active one of ours (the dialog that
// asked), else the main window.
GtkWindow* ActiveWindow() {
  GtkWindow* active = nullptr;
  // The list is ours to free but the windows in it are not referenced, hence g_list_free without
  // unreffing the elements.
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l != nullptr; l = l->next) {
    if (gtk_window_is_active(GTK_WINDOW(l->data))) active = GTK_WINDOW(l->data);
  }
  g_list_free(windows);
  return active != nullptr ? active : MainWindow();
}

// A pattern that matches in any letter case, as file names are matched on
// the system the product came from: "*.ico" becomes "*.[iI][cC][oO]".
std::string AnyCasePattern(const std::string& pattern) {
  std::string out;
  for (char c : pattern) {
    // std::isalpha is undefined for negative values, which the bytes of a non-ASCII name have
    // where char is signed.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Runs the chooser the request describes; the path on confirmation.
std::optional<std::string> RunChooser(const ChooserRequest& request) {
  // Recorded before the preset answer is looked at, so LastChooserRequest reports the request
  // whether or not a dialog was shown.
  g_lastChooser = request;
  if (g_nextChooserAnswer) {
    // Copied before the reset, which destroys the stored answer.
    const ChooserAnswer answer = *g_nextChooserAnswer;
    g_nextChooserAnswer.reset();
    if (!answer.confirmed) return std::nullopt;
    return answer.path;
  }
  const GtkFileChooserAction action =
      request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      request.caption.c_str(), ActiveWindow(), action, "取消", GTK_RESPONSE_CANCEL,
      request.folder ? "确定" : "打开(_O)", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_window_set_position(GTK_WINDOW(chooser), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  if (!request.start.empty()) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), request.start.c_str());
  }
  if (!request.folder) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filterName.c_str());
    std::size_t from = 0;
    // Splits at ';'. For "*.bmp;*.png" (11 characters) the first pass takes 0 to 5 and sets from
    // to 6, the second takes 6 to 11 and sets from to 12, which ends the loop. An empty string
    // gives one empty piece, which is skipped, and so are the gaps of ";;".
    while (from <= request.patterns.size()) {
      std::size_t to = request.patterns.find(';', from);
      if (to == std::string::npos) to = request.patterns.size();
      const std::string one = request.patterns.substr(from, to - from);
      // "*.*" means every file there; names without a dot included.
      if (!one.empty())
        gtk_file_filter_add_pattern(filter, one == "*.*" ? "*" : AnyCasePattern(one).c_str());
      from = to + 1;
    }
    // The chooser takes over the filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  std::optional<std::string> result;
  if (RunModal(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // The name is allocated by GLib: it is copied into the result and then released with g_free,
    // which accepts null.
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    // A choice without a local path (a network place) gives an empty path.
    result = name != nullptr ? std::string(name) : std::string();
    g_free(name);
  }
  gtk_widget_destroy(chooser);
  return result;
}
std::optional<std::string> g_nextSavePath;
std::string g_lastSaveProposal;
}  // namespace

// A folder that doesn't exist is cleared before the picker opens, so the argument comes back empty
// even when the user cancels. An existing one is left unchanged by a cancel.
bool BrowseForFolder(std::string& folder, const std::string& caption, std::uint32_t /*flags*/) {
  // The flags the product passes ask for local folders and a field to type
  // a path in; GTK's folder chooser has both.
  if (!TKel::DirectoryExists(folder)) folder.clear();
  ChooserRequest request;
  request.folder = true;
  request.caption = caption;
  request.start = folder;
  std::optional<std::string> chosen = RunChooser(request);
  if (!chosen) return false;
  folder = *chosen;
  return true;
}

// The pattern doubles as the filter's visible name: ".ico" gives "*.ico" for both, and an empty
// extension gives "*.*".
bool BrowseForFile(std::string& fileName, const std::string& ext) {
  const std::string pattern = ext.empty() ? "*.*" : "*" + ext;
  return BrowseForFileFiltered(fileName, pattern, pattern);
}

// Unlike BrowseForFolder, a missing file only empties the starting point; fileName itself changes
// on confirmation alone. True can come with an empty fileName, when the choice has no local path.
bool BrowseForFileFiltered(std::string& fileName, const std::string& description,
                           const std::string& patterns) {
  ChooserRequest request;
  request.caption = "打开";
  request.start = TKel::FileExists(fileName) ? fileName : std::string();
  request.filterName = description;
  request.patterns = patterns;
  std::optional<std::string> chosen = RunChooser(request);
  if (!chosen) return false;
  fileName = *chosen;
  return true;
}

// Passing nullopt withdraws an answer that no picker has used yet.
void SetNextChooserAnswer(std::optional<ChooserAnswer> answer) {
  g_nextChooserAnswer = std::move(answer);
}

const ChooserRequest& LastChooserRequest() {
  return g_lastChooser;
}

const std::string& LastMsgBoxText() {
  return g_lastMsgBoxText;
}

void ForgetLastMsgBoxText() {
  g_lastMsgBoxText.clear();
}

// Without a display nothing happens at all: the last text is not recorded and a preset answer
// stays pending.
void ShowErrorBox(const std::string& message) {
  if (DisplayAvailable()) MsgBox(message, MB_ICONERROR);
}

void SetNextMsgBoxAnswer(std::optional<int> answer) {
  g_nextAnswer = answer;
}

int MsgBox(const std::string& text, std::uint32_t flags) {
  g_lastMsgBoxText = text;
  if (g_nextAnswer) {
    const int answer = *g_nextAnswer;
    g_nextAnswer.reset();
    return answer;
  }
  GtkMessageType type = GTK_MESSAGE_OTHER;
  if (flags & MB_ICONINFORMATION) {
    type = GTK_MESSAGE_INFO;
  } else if ((flags & MB_ICONWARNING) == MB_ICONWARNING) {
    // The warning icon is compared as a whole mask because its bits overlap those of question and
    // error: in the Win32 values 0x30 is 0x20 | 0x10. Tested by a single bit, or after those two,
    // it would be mistaken for one of them.
    type = GTK_MESSAGE_WARNING;
  } else if (flags & MB_ICONQUESTION) {
    type = GTK_MESSAGE_QUESTION;
  } else if (flags & MB_ICONERROR) {
    type = GTK_MESSAGE_ERROR;
  }
  // The text goes in as an argument of "%s", so a percent sign in a message is not read as a
  // format.
  GtkWidget* dialog = gtk_message_dialog_new(MainWindow(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), MsgBoxCaption(flags, AppTitle()).c_str());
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
  // With no visible main window there is no parent to be placed over, so the box is centred on the
  // screen.
  if (MainWindow() == nullptr || !gtk_widget_get_visible(GTK_WIDGET(MainWindow()))) {
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  }
  int answer = RunModal(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (answer < 0) {  // closed by the window's close button or Escape
    // Closing counts as the mildest button: No for yes/no, OK for a plain box, otherwise Cancel.
    // The same mapping applies when RunModal was ended or refused to run, so a plain box returns
    // IDOK then too.
    answer = (flags & 0xF) == MB_YESNO ? IDNO : (flags & 0xF) == MB_OK ? IDOK : IDCANCEL;
  }
  return answer;
}

void SetNextSaveDialogAnswer(std::optional<std::string> path) {
  g_nextSavePath = std::move(path);
}

std::string LastSaveDialogProposal() {
  return g_lastSaveProposal;
}

// An empty result means a cancel or a choice without a local path. The proposal is a plain join,
// "/tmp" and "a.txt" giving "/tmp/a.txt", and is kept even if a preset answer replaces the dialog.
std::string SaveFileDialog(GtkWindow* parent, const std::string& folder, const std::string& name) {
  g_lastSaveProposal = folder + "/" + name;
  if (g_nextSavePath) {
    std::string answer = *g_nextSavePath;
    g_nextSavePath.reset();
    return answer;
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      std::string(caption::kSaveAsTitle).c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE,
      std::string(caption::kCancelButton).c_str(), GTK_RESPONSE_CANCEL,
      std::string(caption::kSaveButton).c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  std::string path;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* chosen = gtk_file_chooser_get_filename(chooser);
    // A std::string must not be assigned from a null pointer, so path stays empty in that case.
    if (chosen != nullptr) path = chosen;
    g_free(chosen);
  }
  gtk_widget_destroy(dialog);
  return path;
}

// The dialog is returned hidden and belongs to the caller, who shows the controls put into the
// area and destroys the dialog. Since it is not resizable, its size follows the area's size
// request; border and spacing are zeroed so that they add nothing to it.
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
  SetFixedSize(*fixed, width, height);
  gtk_box_pack_start(GTK_BOX(content), *fixed, TRUE, TRUE, 0);
  return dialog;
}

double FixedLayoutScale() {
  // The resolution GTK gives Pango and its style sheets: the desktop's
  // (Xft/DPI) times GDK_DPI_SCALE, or none (-1) where nothing set one, and
  // Pango then takes 96.
  GdkScreen* screen = gdk_screen_get_default();
  const double resolution = screen != nullptr ? gdk_screen_get_resolution(screen) : -1;
  // For example 144 gives 1.5, while 72 and the unset -1 both give 1.
  return resolution > 96 ? resolution / 96 : 1;
}

int FixedScaled(int pixels) {
  // Any negative value passes through unscaled, not just -1. At 120 dpi the factor is 1.25, so 15
  // becomes 18.75 and is rounded to 19.
  return pixels < 0 ? pixels : static_cast<int>(std::lround(pixels * FixedLayoutScale()));
}

void PutFixed(GtkWidget* fixed, GtkWidget* child, int left, int top) {
  gtk_fixed_put(GTK_FIXED(fixed), child, FixedScaled(left), FixedScaled(top));
}

void MoveFixed(GtkWidget* fixed, GtkWidget* child, int left, int top) {
  gtk_fixed_move(GTK_FIXED(fixed), child, FixedScaled(left), FixedScaled(top));
}

void SetFixedSize(GtkWidget* widget, int width, int height) {
  gtk_widget_set_size_request(widget, FixedScaled(width), FixedScaled(height));
}

int RunModal(GtkDialog* dialog) {
  if (g_modalEnded) return GTK_RESPONSE_DELETE_EVENT;
  g_modal.push_back(dialog);
  const int answer = gtk_dialog_run(dialog);
  g_modal.erase(std::find(g_modal.begin(), g_modal.end(), dialog));
  // Once the end was asked for, even a button the user clicked is reported as a close, so callers
  // don't act on it.
  return g_modalEnded ? GTK_RESPONSE_DELETE_EVENT : answer;
}

void EndModalLoops() {
  // Set before any dialog is answered, so that a dialog opened in reaction to one of these
  // responses does not start a new loop.
  g_modalEnded = true;
  // Innermost first: an outer loop returns only after the inner ones have.
  const std::vector<GtkDialog*> open(g_modal.rbegin(), g_modal.rend());
  // Walks a copy, because RunModal erases from g_modal as its loops return.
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

// The handler's one data pointer carries the dialog, so the response travels as data on the
// button. Call this once per button: a second call would overwrite the response and connect a
// second handler. The connection holds no reference to the dialog, which must therefore exist as
// long as the button can be clicked.
void AnswerOnClick(GtkWidget* button, GtkWidget* dialog, int response) {
  g_object_set_data(G_OBJECT(button), "sitebox-response", GINT_TO_POINTER(response));
  g_signal_connect(button, "clicked", G_CALLBACK((Guard<[](GtkButton* b, gpointer d) {
                     gtk_dialog_response(GTK_DIALOG(d), GPOINTER_TO_INT(g_object_get_data(
                                                            G_OBJECT(b), "sitebox-response")));
                   }>)),
                   dialog);
}

}  // namespace sitebox::forms
