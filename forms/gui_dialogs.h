// The program's modal dialogs that are not windows of their own: the message
// box, the folder and file pickers, the save dialog and the frame of the
// small fixed dialogs, with the modal loop they all run in. Each has a seam
// through which tests answer it in place of a user.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>

namespace sitebox::forms {

// A modal message box with the caption that its icon bits choose, owned by
// the main window; returns IDOK, IDCANCEL, IDYES or IDNO.
int MsgBox(const std::string& text, std::uint32_t flags);
// The product's error box with `message`, where GTK can open the display.
void ShowErrorBox(const std::string& message);
// Tests answer the next message box without showing it.
void SetNextMsgBoxAnswer(std::optional<int> answer);
// The text of the last message box, shown or answered by a test.
const std::string& LastMsgBoxText();
// Forgets it, so that a test sees only the boxes of its own steps.
void ForgetLastMsgBoxText();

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
// The size, as every coordinate given below, grows with FixedLayoutScale.
GtkWidget* NewFixedDialog(const std::string& title, int width, int height, GtkWidget** fixed);

// The fixed dialogs' coordinates fit their text at 96 dots per inch. Where
// the desktop draws text larger (its font resolution, GDK_DPI_SCALE), the
// places and sizes grow by the same factor, resolution / 96, so that no
// label runs into its neighbour or out of the dialog; never below 1. The
// window scale (GDK_SCALE) needs nothing of the kind: it enlarges
// coordinates and text alike.
double FixedLayoutScale();
// `pixels` grown by FixedLayoutScale and rounded; -1 (the toolkit sizes the
// control to its content) stays -1.
int FixedScaled(int pixels);
// gtk_fixed_put, gtk_fixed_move and gtk_widget_set_size_request with
// coordinates of the 96-dpi layout, grown by FixedLayoutScale.
void PutFixed(GtkWidget* fixed, GtkWidget* child, int left, int top);
void MoveFixed(GtkWidget* fixed, GtkWidget* child, int left, int top);
void SetFixedSize(GtkWidget* widget, int width, int height);
// A click on `button` answers `dialog` with `response` (an OK or Cancel
// button of a fixed dialog).
void AnswerOnClick(GtkWidget* button, GtkWidget* dialog, int response);

}  // namespace sitebox::forms
