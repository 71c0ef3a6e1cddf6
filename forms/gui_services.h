// Process-wide services of the windows: the application title and main
// window, message boxes, the busy cursor, the tray host test and the pump
// that lets waits keep the windows answering.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

namespace sitebox::forms {

// True when GTK could open the display; initialises GTK on the first call.
bool DisplayAvailable();

// The application title: caption of the main window and of message boxes
// that carry no icon.
const std::string& AppTitle();
void SetAppTitle(const std::string& title);

// The window dialogs are transient for; null while there is none.
GtkWindow* MainWindow();
void SetMainWindow(GtkWindow* window);

// A modal message box with the caption that its icon bits choose, owned by
// the main window; returns IDOK, IDCANCEL, IDYES or IDNO.
int MsgBox(const std::string& text, std::uint32_t flags);
// The product's error box with `message`, where GTK can open the display.
void ShowErrorBox(const std::string& message);
// Tests answer the next message box without showing it.
void SetNextMsgBoxAnswer(std::optional<int> answer);

// Every modal loop of the program runs through RunModal, so that the end of
// the program can end them all: a session that ends must not wait for a
// click, and a dialog that would open after the end was asked for does not
// open at all. Returns the dialog's response; GTK_RESPONSE_DELETE_EVENT (as
// if its window had been closed) when the loop was ended or never ran.
int RunModal(GtkDialog* dialog);
// Answers every open modal dialog as if its window had been closed, and
// makes RunModal return at once from then on. The program's end calls it.
void EndModalLoops();
// A new run of the main window allows modal loops again.
void AllowModalLoops();
bool ModalLoopsEnded();
// The innermost open modal dialog, or null (tests answer it).
GtkDialog* TopModalDialog();

// The one place where an error that a handler raised ends up: every entry
// from the toolkit into our code (signal handlers, timers, idle callbacks,
// actions) catches what it raises and reports it here, since an exception
// must never unwind through GTK's C frames. The report is the application's
// error box; the program carries on.
void ReportHandlerError(const std::string& message);
// Runs `handler` as an entry from the toolkit: what it raises is reported.
template <typename F>
void Guarded(F&& handler) noexcept {
  try {
    handler();
  } catch (const std::exception& e) {
    ReportHandlerError(e.what());
  } catch (...) {
    ReportHandlerError("Unknown error");
  }
}

namespace detail {
template <typename R, typename... Args>
struct GuardedCall {
  template <auto Fn, auto... Fallback>
  static R Call(Args... args) noexcept {
    if constexpr (std::is_void_v<R>) {
      Guarded([&] { Fn(args...); });
    } else {
      R result{Fallback...};
      Guarded([&] { result = Fn(args...); });
      return result;
    }
  }
};
// The signature of a function pointer, or of a captureless lambda's call.
template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename R, typename... Args>
struct Signature<R (*)(Args...)> : GuardedCall<R, Args...> {};
template <typename C, typename R, typename... Args>
struct Signature<R (C::*)(Args...) const> : GuardedCall<R, Args...> {};
}  // namespace detail

// The function to hand the toolkit (a signal handler, a timer, an idle or
// D-Bus callback) for the free function or captureless lambda `Fn`: the
// same signature, with what `Fn` raises reported by Guarded. After an error
// the toolkit gets `Fallback`, or else the return type's zero: FALSE (the
// event was not handled; a timer or idle callback is removed rather than
// failing again on every tick) or null. A source whose owner removes it by
// its id passes G_SOURCE_CONTINUE, so that the id stays valid.
//   g_signal_connect(button, "clicked", G_CALLBACK(Guard<OnClicked>), this);
//   g_idle_add(Guard<[](gpointer p) -> gboolean { ...; }>, this);
template <auto Fn, auto... Fallback>
inline constexpr auto Guard = &detail::Signature<decltype(Fn)>::template Call<Fn, Fallback...>;
// The folder and file pickers: GTK file choosers, transient for the active
// window of the process. Each returns true when the user confirmed a choice,
// which is then in its in-and-out argument.
// Folder: starts on `folder` when that exists, else on nothing (and `folder`
// becomes empty); only local folders can be chosen, and the location field
// takes a typed path.
bool BrowseForFolder(std::string& folder, const std::string& caption, std::uint32_t flags);
// File: one existing file of the extension `ext` (with its dot; empty for
// any file), starting on `fileName` when that exists.
bool BrowseForFile(std::string& fileName, const std::string& ext);
// As BrowseForFile with a filter of several patterns ("*.bmp;*.png") shown
// under `description`.
bool BrowseForFileFiltered(std::string& fileName, const std::string& description,
                           const std::string& patterns);
// What the last picker was asked for, and the answer tests give the next one
// in place of a user.
struct ChooserRequest {
  bool folder = false;
  std::string caption;
  std::string start;       // the folder or file it opened on, empty for none
  std::string filterName;  // files only
  std::string patterns;    // files only, ';' between patterns
};
struct ChooserAnswer {
  bool confirmed = false;
  std::string path;
};
void SetNextChooserAnswer(std::optional<ChooserAnswer> answer);
const ChooserRequest& LastChooserRequest();

// The text of the last message box, shown or answered by a test.
const std::string& LastMsgBoxText();
// Forgets it, so that a test sees only the boxes of its own steps.
void ForgetLastMsgBoxText();

// The save dialog for a file the user is given: `name` proposed in
// `folder`, transient for `parent`, asking before it replaces a file.
// Returns the chosen path, or "" when the user cancelled.
std::string SaveFileDialog(GtkWindow* parent, const std::string& folder, const std::string& name);
// Tests answer the next save dialog without showing it: the path to save
// to, or "" for Cancel. The path the dialog would have proposed is kept.
void SetNextSaveDialogAnswer(std::optional<std::string> path);
std::string LastSaveDialogProposal();
// A modal dialog with a fixed border, centred on the screen, whose client
// area is a GtkFixed of width x height for controls placed by coordinates,
// as the product's small dialogs are laid out. *fixed receives that area.
GtkWidget* NewFixedDialog(const std::string& title, int width, int height, GtkWidget** fixed);

// The "wait" cursor on every window of the process (true) or the normal one.
// `control`, when given, is disabled while busy.
void SetBusy(bool busy, GtkWidget* control = nullptr);

// Handles every pending event, then returns.
void ProcessMessages();

// A tray host owns the system-tray selection of the default screen.
bool TrayHostExists();

// The application icon at `size` pixels (a new reference): the image of the
// running executable's MAINICON group that fits the size best, so that a
// rebranded copy shows the icon patched into it; without that group, the
// desktop's standard application icon.
GdkPixbuf* NewAppIcon(int size);
// Tests name the executable whose icon group is used.
void SetIconSourceForTesting(const std::string& exeFile);

}  // namespace sitebox::forms
