// Process-wide services of the windows: the application title and main
// window, message boxes, the busy cursor, the tray host test and the pump
// that lets waits keep the windows answering.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>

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
// Answers the message box on screen as if its window had been closed. The
// program's end uses it: a session that ends must not wait for a click.
void CloseMessageBoxes();
// The save dialog for a file the user is given: `name` proposed in
// `folder`, transient for `parent`, asking before it replaces a file.
// Returns the chosen path, or "" when the user cancelled.
std::string SaveFileDialog(GtkWindow* parent, const std::string& folder, const std::string& name);
// Tests answer the next save dialog without showing it: the path to save
// to, or "" for Cancel. The path the dialog would have proposed is kept.
void SetNextSaveDialogAnswer(std::optional<std::string> path);
std::string LastSaveDialogProposal();
// The text of the last message box, shown or answered by a test.
std::string LastMsgBoxText();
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

// The application icon at `size` pixels (a new reference).
GdkPixbuf* NewAppIcon(int size);

}  // namespace sitebox::forms
